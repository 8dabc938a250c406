#include "sheets/xml_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include "i18n/i18n.h"

namespace roster {
namespace {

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

// `piece` as libxml2 is to read it: itself, or, when it holds control characters, the copy in
// `buffer` with their stand-ins; `any` is set when it did.
std::string_view withStandIns(std::string_view piece, std::string& buffer, bool& any) {
    bool control = false;
    for (std::size_t at = 0; at < piece.size() && !control;) {
        if (piece.size() - at >= 8) { // eight bytes at a time: is any below a space?
            std::uint64_t word = 0;
            std::memcpy(&word, piece.data() + at, 8);
            constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
            if (((word - 0x20 * ones) & ~word & highs) == 0) {
                at += 8;
                continue;
            }
        }
        for (std::size_t end = std::min(at + 8, piece.size()); at < end; ++at)
            control = control || isControl(static_cast<unsigned char>(piece[at]));
    }
    if (!control)
        return piece;
    buffer.clear();
    for (char c : piece)
        if (isControl(static_cast<unsigned char>(c)))
            buffer += kStandIn0, buffer += kStandIn1, buffer += static_cast<char>(0x80 + c);
        else
            buffer += c;
    any = true;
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

    std::string_view back(std::string_view s, std::string& to) const {
        return standIns ? restored(s, to) : s;
    }

    // libxml2 hands on an attribute's "&amp;" (and "&#38;") as "&#38;", for a tree builder to
    // read again; the value as written is wanted.
    std::string_view attributeValue(std::string_view value) {
        value = back(value, values);
        if (value.find("&#38;") == std::string_view::npos)
            return value;
        std::string decoded;
        for (std::size_t at = 0; at < value.size(); ++at)
            if (value.compare(at, 5, "&#38;") == 0)
                decoded += '&', at += 4;
            else
                decoded += value[at];
        return values = std::move(decoded);
    }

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
    static std::string_view view(const xmlChar* s) {
        return s != nullptr ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
    }
    static void start(void* user, const xmlChar* local, const xmlChar* prefix, const xmlChar*, int,
                      const xmlChar**, int count, int, const xmlChar** attrs) {
        auto* self = static_cast<Parser*>(static_cast<xmlParserCtxtPtr>(user)->_private);
        guarded(user, [&](XmlEvents& e) {
            // Five pointers an attribute: name, prefix, namespace, value and its end.
            for (int a = 0; a < count; ++a) {
                const xmlChar** at = attrs + 5 * a;
                std::string_view value(reinterpret_cast<const char*>(at[3]),
                                       static_cast<std::size_t>(at[4] - at[3]));
                e.attribute({view(at[1]), view(at[0]), self->attributeValue(value), true});
            }
            ++self->depth;
            e.start_element({view(prefix), view(local), 0, 0});
        });
    }
    static void end(void* user, const xmlChar* local, const xmlChar* prefix, const xmlChar*) {
        auto* self = static_cast<Parser*>(static_cast<xmlParserCtxtPtr>(user)->_private);
        guarded(user, [&](XmlEvents& e) {
            e.end_element({view(prefix), view(local), 0, 0});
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

    // The pull form's source, and what is left of the piece it gave last.
    const std::function<std::string_view()>* read = nullptr;
    std::string_view pending;
    std::string pieceBuffer;

    static int readInto(void* user, char* to, int length) {
        auto* self = static_cast<Parser*>(user);
        try {
            while (self->pending.empty()) {
                std::string_view piece = (*self->read)();
                if (piece.empty())
                    return 0;
                self->pending = withStandIns(piece, self->pieceBuffer, self->standIns);
            }
        } catch (...) {
            self->failure = std::current_exception();
            return -1;
        }
        std::size_t n = std::min(self->pending.size(), static_cast<std::size_t>(length));
        std::memcpy(to, self->pending.data(), n);
        self->pending.remove_prefix(n);
        return static_cast<int>(n);
    }

    // Pushed pieces without `source`; with it, a parser that asks it for each next piece.
    Parser(XmlEvents& e, const std::function<std::string_view()>* source) : events(e), read(source) {
        xmlSAXHandler sax;
        std::memset(&sax, 0, sizeof sax);
        sax.initialized = XML_SAX2_MAGIC;
        sax.startElementNs = start;
        sax.endElementNs = end;
        sax.characters = text;
        sax.ignorableWhitespace = text;
        sax.cdataBlock = text;
        sax.warning = quiet;
        sax.error = quiet;
        sax.fatalError = quiet;
        context = read != nullptr
                      ? xmlCreateIOParserCtxt(&sax, nullptr, readInto, nullptr, this, XML_CHAR_ENCODING_NONE)
                      : xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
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
        if (status != 0 || (last && context->wellFormed == 0))
            fail();
    }

    void pull() {
        int status = xmlParseDocument(context);
        if (failure)
            std::rethrow_exception(failure);
        if (!rootClosed && (status != 0 || context->wellFormed == 0))
            fail();
    }

    // Malformed XML, with libxml2's reason and line.
    [[noreturn]] void fail() const {
        const xmlError* e = xmlCtxtGetLastError(context);
        std::string why = e != nullptr && e->message != nullptr ? e->message : "malformed";
        while (!why.empty() && (why.back() == '\n' || why.back() == ' '))
            why.pop_back();
        throw std::runtime_error(
            fill(_("line {line}: {reason}"),
                 {{"line", std::to_string(e != nullptr ? e->line : 0)}, {"reason", why}}));
    }
};

XmlStream::XmlStream(XmlEvents& events) : parser_(std::make_unique<Parser>(events, nullptr)) {}

XmlStream::~XmlStream() = default;

void XmlStream::feed(std::string_view piece) {
    std::string standIns;
    piece = withStandIns(piece, standIns, parser_->standIns);
    // libxml2 takes an int's worth at a time.
    for (std::size_t at = 0; at < piece.size(); at += 1 << 20) {
        auto part = piece.substr(at, 1 << 20);
        parser_->push(part.data(), part.size(), false);
    }
}

void XmlStream::finish() {
    parser_->push(nullptr, 0, true);
}

void XmlStream::parse(XmlEvents& events, const std::function<std::string_view()>& read) {
    Parser(events, &read).pull();
}

} // namespace roster
