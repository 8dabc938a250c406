#include "sheets/xml_stream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include "i18n/i18n.h"

namespace roster {
namespace {

std::pair<std::string_view, std::string_view> split(const xmlChar* qualified) {
    std::string_view name(reinterpret_cast<const char*>(qualified));
    auto colon = name.find(':');
    if (colon == std::string_view::npos)
        return {{}, name};
    return {name.substr(0, colon), name.substr(colon + 1)};
}

void quiet(void*, const char*, ...) {}

// XML 1.0 forbids the control characters below a space but tab and line ends; liborcus's parser
// passes them on as text, and so does this stream: each stands for libxml2 as a character of
// the private use area (U+F700 + its code) and is given back as itself.
bool isControl(unsigned char c) {
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

constexpr char kStandIn0 = '\xEF', kStandIn1 = '\x9C';

std::string_view restored(std::string_view s, std::string& buffer) {
    if (s.find(kStandIn0) == std::string_view::npos)
        return s;
    buffer.clear();
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto next = i + 2 < s.size() ? static_cast<unsigned char>(s[i + 2]) : 0;
        if (s[i] == kStandIn0 && s[i + 1] == kStandIn1 && next >= 0x80 && next < 0xA0)
            buffer += static_cast<char>(next - 0x80), i += 2;
        else
            buffer += s[i];
    }
    return buffer;
}

} // namespace

struct XmlStream::Parser {
    XmlEvents& events;
    xmlParserCtxtPtr context = nullptr;
    std::exception_ptr failure;
    bool standIns = false; // a control character was seen: texts are given back restored
    // As liborcus's parser, what follows the root element's end is not read.
    long depth = 0;
    bool rootClosed = false;
    std::string buffer, names, values;

    std::string_view back(std::string_view s, std::string& to) const { return standIns ? restored(s, to) : s; }

    template <class F> static void guarded(void* user, F&& f) {
        auto* self = static_cast<Parser*>(static_cast<xmlParserCtxtPtr>(user)->_private);
        if (self->failure)
            return;
        try {
            f(self->events);
        } catch (...) {
            self->failure = std::current_exception();
            xmlStopParser(self->context);
        }
    }
    static void start(void* user, const xmlChar* name, const xmlChar** attrs) {
        guarded(user, [&](XmlEvents& e) {
            auto* self = static_cast<Parser*>(static_cast<xmlParserCtxtPtr>(user)->_private);
            for (const xmlChar** a = attrs; a != nullptr && a[0] != nullptr; a += 2) {
                auto [ns, local] = split(a[0]);
                std::string_view value = a[1] != nullptr ? reinterpret_cast<const char*>(a[1]) : "";
                e.attribute({ns, local, self->back(value, self->values), true});
            }
            auto [ns, local] = split(name);
            ++self->depth;
            e.start_element({ns, local, 0, 0});
        });
    }
    static void end(void* user, const xmlChar* name) {
        auto* self = static_cast<Parser*>(static_cast<xmlParserCtxtPtr>(user)->_private);
        guarded(user, [&](XmlEvents& e) {
            auto [ns, local] = split(name);
            e.end_element({ns, local, 0, 0});
            if (--self->depth == 0) {
                self->rootClosed = true;
                xmlStopParser(self->context);
            }
        });
    }
    static void text(void* user, const xmlChar* s, int length) {
        auto* self = static_cast<Parser*>(static_cast<xmlParserCtxtPtr>(user)->_private);
        guarded(user, [&](XmlEvents& e) {
            std::string_view text(reinterpret_cast<const char*>(s), static_cast<std::size_t>(length));
            e.characters(self->back(text, self->buffer), true);
        });
    }

    explicit Parser(XmlEvents& e) : events(e) {
        xmlSAXHandler sax;
        std::memset(&sax, 0, sizeof sax);
        sax.startElement = start;
        sax.endElement = end;
        sax.characters = text;
        sax.ignorableWhitespace = text;
        sax.cdataBlock = text;
        sax.warning = quiet;
        sax.error = quiet;
        sax.fatalError = quiet;
        context = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
        if (context == nullptr)
            throw std::bad_alloc();
        context->_private = this;
        xmlCtxtUseOptions(context, XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
    }
    ~Parser() {
        if (context->myDoc != nullptr)
            xmlFreeDoc(context->myDoc);
        xmlFreeParserCtxt(context);
    }

    void push(const char* data, std::size_t size, bool last) {
        if (rootClosed)
            return;
        int status = xmlParseChunk(context, data, static_cast<int>(size), last ? 1 : 0);
        if (failure)
            std::rethrow_exception(failure);
        if (rootClosed)
            return;
        if (status != 0 || (last && context->wellFormed == 0)) {
            const xmlError* e = xmlCtxtGetLastError(context);
            std::string why = e != nullptr && e->message != nullptr ? e->message : "malformed";
            while (!why.empty() && (why.back() == '\n' || why.back() == ' '))
                why.pop_back();
            throw std::runtime_error(fill(_("line {line}: {reason}"),
                                          {{"line", std::to_string(e != nullptr ? e->line : 0)}, {"reason", why}}));
        }
    }
};

XmlStream::XmlStream(XmlEvents& events) : parser_(std::make_unique<Parser>(events)) {}

XmlStream::~XmlStream() = default;

void XmlStream::feed(std::string_view piece) {
    std::string standIns;
    if (std::any_of(piece.begin(), piece.end(), [](char c) { return isControl(static_cast<unsigned char>(c)); })) {
        for (char c : piece)
            if (isControl(static_cast<unsigned char>(c)))
                standIns += kStandIn0, standIns += kStandIn1, standIns += static_cast<char>(0x80 + c);
            else
                standIns += c;
        piece = standIns;
        parser_->standIns = true;
    }
    // libxml2 takes an int's worth at a time.
    for (std::size_t at = 0; at < piece.size(); at += 1 << 20) {
        auto part = piece.substr(at, 1 << 20);
        parser_->push(part.data(), part.size(), false);
    }
}

void XmlStream::finish() {
    parser_->push(nullptr, 0, true);
}

} // namespace roster
