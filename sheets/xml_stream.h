#pragma once
// XML read as a stream: the document arrives in pieces (a zip part as it is unpacked) and is
// parsed as it comes, so that a sheet's XML of hundreds of megabytes never stands whole in
// memory. The events are those of liborcus's SAX parser (attributes first, then the element
// they belong to; names split at their prefix as written, not by namespace; namespace
// declarations not handed on), so that one handler reads a part whole or streamed.
// The scanner is our own and reads what workbook parts hold: elements and attributes (in '...'
// or "..."), XML's five entities and character references, CDATA, UTF-8 text; comments,
// instructions and the XML declaration are passed over. A document type declaration is refused
// (no workbook part has one, and its entities are how a few bytes ask for gigabytes), as is any
// malformed document, with its line and the reason. A tag, comment or CDATA section is held
// whole (at most bounds::kTagBytes); text is handed on as it comes, in as many pieces as it
// arrives in, which handlers append.

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <orcus/sax_parser_base.hpp>

namespace roster {

/// What a handler of streamed XML is given.
class XmlEvents {
public:
    virtual ~XmlEvents() = default;
    virtual void attribute(const orcus::sax::parser_attribute& a) = 0;
    virtual void start_element(const orcus::sax::parser_element& e) = 0;
    virtual void end_element(const orcus::sax::parser_element& e) = 0;
    virtual void characters(std::string_view s, bool transient) = 0;
};

/// XmlEvents for a class with liborcus's handler members.
template <class Handler> class XmlEventsOf : public XmlEvents {
public:
    explicit XmlEventsOf(Handler& h) : h_(h) {}
    void attribute(const orcus::sax::parser_attribute& a) override { h_.attribute(a); }
    void start_element(const orcus::sax::parser_element& e) override { h_.start_element(e); }
    void end_element(const orcus::sax::parser_element& e) override { h_.end_element(e); }
    void characters(std::string_view s, bool transient) override { h_.characters(s, transient); }

private:
    Handler& h_;
};

/// A document parsed piece by piece. An exception a handler throws stops the parse and comes out
/// of the `feed` or `finish` that was running; so does malformed XML, as std::runtime_error
/// with the line and the reason, in the user's language.
class XmlStream {
public:
    explicit XmlStream(XmlEvents& events);
    ~XmlStream();
    XmlStream(const XmlStream&) = delete;
    XmlStream& operator=(const XmlStream&) = delete;
    XmlStream(XmlStream&&) noexcept;
    XmlStream& operator=(XmlStream&&) noexcept;
    void feed(std::string_view piece);
    /// The document ended: throws when it is cut short.
    void finish();

    /// A piece cut from within a document, parsed on its own (on another thread, while the
    /// document before it is read): fed like a document, never finished. It starts within
    /// elements it does not know, so it gives the end events of those it closes, and text
    /// anywhere; whether it read as the document would have is known only once the document
    /// reaches its start (resume).
    static XmlStream fragment(XmlEvents& events);
    /// Whether what was fed ends between two tokens: no tag, reference or character cut.
    bool betweenTokens() const;
    /// Goes on from the end of `fragment`, fed the bytes that follow what was fed here, as if
    /// they had been fed here: true when its events are the ones this document would have
    /// given for them (both between tokens, the elements it closed open here, the root not
    /// among them, no deeper nesting than allowed). False, and nothing changed, otherwise: the
    /// bytes must then be fed here, and the fragment's events dropped. A fragment that threw
    /// read differently from the document, or not: its bytes are fed here to know.
    bool resume(const XmlStream& fragment);
    /// The pull form: a whole document parsed here, `read` asked for each next piece (empty at
    /// its end); it throws as feed and finish do. Parsing stops once the root element ends, in
    /// either form: what follows it is not read.
    static void parse(XmlEvents& events, const std::function<std::string_view()>& read);

private:
    struct Parser;
    std::unique_ptr<Parser> parser_;
};

} // namespace roster
