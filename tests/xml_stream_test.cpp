// The workbook parts' XML scanner: each construct those parts hold gives the events the readers'
// handlers are written for, the same whether the document comes whole, cut at any byte into two
// pieces, a byte at a time or pulled; each malformed form is refused with its reason, at every
// cut, and a tag is held only up to its bound.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "sheets/bounds.h"
#include "sheets/xml_stream.h"

namespace {

// The events as lines, runs of text joined (a scanner hands text on in as many pieces as it
// meets it in).
class Recorder : public roster::XmlEvents {
public:
    void attribute(const orcus::sax::parser_attribute& a) override {
        add("@" + name(a.ns, a.name) + "=" + std::string(a.value));
    }
    void start_element(const orcus::sax::parser_element& e) override { add("<" + name(e.ns, e.name)); }
    void end_element(const orcus::sax::parser_element& e) override { add("/" + name(e.ns, e.name)); }
    void characters(std::string_view s, bool) override {
        if (!lines.empty() && lines.back().starts_with("'"))
            lines.back() += s;
        else
            lines.push_back("'" + std::string(s));
    }
    /// Another recorder's events, after these.
    void append(const std::vector<std::string>& more) {
        for (const auto& line : more)
            if (line.starts_with("'"))
                characters(std::string_view(line).substr(1), true);
            else
                add(line);
    }
    std::vector<std::string> lines;

private:
    static std::string name(std::string_view ns, std::string_view local) {
        return ns.empty() ? std::string(local) : std::string(ns) + "|" + std::string(local);
    }
    void add(std::string line) { lines.push_back(std::move(line)); }
};

// The events of `xml` fed in the pieces cut at `cuts`, or the reason it was refused.
std::vector<std::string> fed(const std::string& xml, const std::vector<std::size_t>& cuts) {
    Recorder r;
    try {
        roster::XmlStream stream(r);
        std::size_t from = 0;
        for (std::size_t cut : cuts)
            stream.feed(std::string_view(xml).substr(from, cut - from)), from = cut;
        stream.feed(std::string_view(xml).substr(from));
        stream.finish();
    } catch (const std::runtime_error& e) {
        return {std::string("refused: ") + e.what()};
    }
    return r.lines;
}

std::vector<std::string> pulled(const std::string& xml, std::size_t piece) {
    Recorder r;
    std::size_t at = 0;
    try {
        roster::XmlStream::parse(r, [&] {
            std::string_view next = std::string_view(xml).substr(std::min(at, xml.size()), piece);
            at += piece;
            return next;
        });
    } catch (const std::runtime_error& e) {
        return {std::string("refused: ") + e.what()};
    }
    return r.lines;
}

using Lines = std::vector<std::string>;

// The events of `xml` (or its refusal) with its bytes from `from` to `to` parsed apart as a
// fragment: the fragment's events taken where the document resumes from it, else its bytes
// fed to the document, as a reader of a part cut in pieces does. `resumed` says which.
Lines withFragment(const std::string& xml, std::size_t from, std::size_t to, bool* resumed = nullptr) {
    Recorder r, f;
    std::string_view all(xml), middle = all.substr(from, to - from);
    bool took = false;
    Lines out;
    try {
        roster::XmlStream stream(r);
        stream.feed(all.substr(0, from));
        roster::XmlStream piece = roster::XmlStream::fragment(f);
        bool read = true;
        try {
            piece.feed(middle);
        } catch (const std::runtime_error&) {
            read = false;
        }
        took = read && stream.resume(piece);
        if (took)
            r.append(f.lines);
        else
            stream.feed(middle);
        stream.feed(all.substr(to));
        stream.finish();
        out = r.lines;
    } catch (const std::runtime_error& e) {
        out = {std::string("refused: ") + e.what()};
    }
    if (resumed != nullptr)
        *resumed = took;
    return out;
}

// The same events (or refusal) at every cut of `xml` into two pieces, a byte at a time, and pulled;
// and with every piece of it parsed apart as a fragment.
void expectEveryCut(const std::string& xml, const Lines& whole) {
    constexpr std::size_t kEveryPieceUpTo = 400; // bytes: every piece of a longer one is too many
    for (std::size_t from = 0; xml.size() <= kEveryPieceUpTo && from <= xml.size(); ++from)
        for (std::size_t to = from; to <= xml.size(); ++to)
            ASSERT_EQ(withFragment(xml, from, to), whole)
                << "bytes " << from << " to " << to << " apart: " << xml;
    for (std::size_t cut = 0; cut <= xml.size(); ++cut)
        ASSERT_EQ(fed(xml, {cut}), whole) << "cut at " << cut << " of " << xml;
    std::vector<std::size_t> bytes;
    for (std::size_t at = 1; at < xml.size(); ++at)
        bytes.push_back(at);
    EXPECT_EQ(fed(xml, bytes), whole) << "a byte at a time: " << xml;
    EXPECT_EQ(pulled(xml, 1), whole) << "pulled a byte at a time: " << xml;
    EXPECT_EQ(pulled(xml, 7), whole) << "pulled seven bytes at a time: " << xml;
}

struct Valid {
    const char* what;
    std::string xml;
    Lines events;
};

TEST(XmlStream, EachConstructGivesItsEventsAtEveryCut) {
    const std::vector<Valid> cases = {
        {"prefixed names, split as written",
         R"(<table:table-cell office:value-type="float" office:value='3'><text:p>3</text:p></table:table-cell>)",
         {"@office|value-type=float", "@office|value=3", "<table|table-cell", "<text|p", "'3", "/text|p",
          "/table|table-cell"}},
        {"either quote, the other inside it",
         R"(<a x='say "hi"' y="it's"/>)",
         {"@x=say \"hi\"", "@y=it's", "<a", "/a"}},
        {"the five entities in text and in a value",
         R"(<a v="&lt;&gt;&amp;&quot;&apos;">&lt;&gt;&amp;&quot;&apos;</a>)",
         {"@v=<>&\"'", "<a", "'<>&\"'", "/a"}},
        {"character references, decimal and hexadecimal",
         "<t a=\"&#38;&#x41;\">&#20056;&#x4E58;&#x1F600;&#9;</t>",
         {"@a=&A", "<t", "'乘乘\xF0\x9F\x98\x80\t", "/t"}},
        {"a reference with leading zeros", "<t>&#x0000000000041;&#00000000066;</t>", {"<t", "'AB", "/t"}},
        {"CDATA as it stands", "<t>a<![CDATA[<b>&amp;]]>c<![CDATA[]]></t>", {"<t", "'a<b>&amp;c", "/t"}},
        {"declaration, comments and instructions passed over",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<!-- <x> -->"
         "<r><?pi <x>?><!-- a -- b --></r>",
         {"<r", "/r"}},
        {"spaces within tags", "<a\n  x = \"1\"\t></a >", {"@x=1", "<a", "/a"}},
        {"spaces on one side of '=' only, either quote",
         "<a w =\"1\" x= '2' y\t='3' z=\n\"4\" e=\"\" f=''/>",
         {"@w=1", "@x=2", "@y=3", "@z=4", "@e=", "@f=", "<a", "/a"}},
        {"UTF-8 text and names", "<名单 列=\"姓名\">张三</名单>", {"@列=姓名", "<名单", "'张三", "/名单"}},
        {"line ends read as \\n, spaces in values as a space",
         "<t v=\"a\tb\r\nc\nd\">a\r\nb\rc\n</t>",
         {"@v=a b c d", "<t", "'a\nb\nc\n", "/t"}},
        {"namespace declarations not handed on",
         R"(<r xmlns="u" xmlns:x="v" x:a="1"><x:c/></r>)",
         {"@x|a=1", "<r", "<x|c", "/x|c", "/r"}},
        {"a control character passed on as text",
         "<t>a\x01"
         "b</t>",
         {"<t",
          "'a\x01"
          "b",
          "/t"}},
        {"nothing after the root element read", "<r/>not xml <<", {"<r", "/r"}},
        {"space around the root element", " \n<r>  </r>", {"<r", "'  ", "/r"}},
        // Names, values and text are told sixteen bytes at a time where that many are at hand:
        // each ends, or holds what must be decoded, on either side of the sixteenth byte.
        {"names of 15, 16 and 17 bytes, their prefix past the 16th",
         "<abcdefghijklmn:o><abcdefghijklmnop:q a.b-c_d9012345:x=\"1\">"
         "<abcdefghijklmnopq></abcdefghijklmnopq></abcdefghijklmnop:q></abcdefghijklmn:o>",
         {"<abcdefghijklmn|o", "@a.b-c_d9012345|x=1", "<abcdefghijklmnop|q", "<abcdefghijklmnopq",
          "/abcdefghijklmnopq", "/abcdefghijklmnop|q", "/abcdefghijklmn|o"}},
        {"names of letters, digits and UTF-8 of every length up to 20",
         "<Zz09._-名单ABCDEFGHI a:b:c=\"x\"><名单名单名单名单名单/></Zz09._-名单ABCDEFGHI>",
         {"@a|b:c=x", "<Zz09._-名单ABCDEFGHI", "<名单名单名单名单名单", "/名单名单名单名单名单",
          "/Zz09._-名单ABCDEFGHI"}},
        {"end tags with spaces before their '>', after names of either length",
         "<r><ab></ab ><abcdefghijklmnopqrst></abcdefghijklmnopqrst\t></r\n>",
         {"<r", "<ab", "/ab", "<abcdefghijklmnopqrst", "/abcdefghijklmnopqrst", "/r"}},
        {"long values with what needs decoding before and past the 16th byte",
         "<t a=\"0123456789abcdefghij&amp;k\" b='0123456789abcdefghijklmnopqrstuvwxyz' "
         "c=\"0123456789abcde\tfghij\" d=\"&lt;123456789abcdefghij\"/>",
         {"@a=0123456789abcdefghij&k", "@b=0123456789abcdefghijklmnopqrstuvwxyz", "@c=0123456789abcde fghij",
          "@d=<123456789abcdefghij", "<t", "/t"}},
        {"a value whose other quote and '>' stand in its first 16 bytes",
         "<t a='say \"hi\" > 0123456789abcdef'/>",
         {"@a=say \"hi\" > 0123456789abcdef", "<t", "/t"}},
        {"long text with references and line ends on either side of the 16th byte",
         "<t>0123456789abcdefghijklmnopqrstuv&amp;0123456789abcde\r\n0123456789abcdefghijklmnopq\rx</t>",
         {"<t", "'0123456789abcdefghijklmnopqrstuv&0123456789abcde\n0123456789abcdefghijklmnopq\nx", "/t"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fed(c.xml, {}), c.events);
        expectEveryCut(c.xml, c.events);
    }
}

struct Broken {
    const char* what;
    std::string xml;
    std::string reason;
};

TEST(XmlStream, MalformedDocumentsAreRefusedWithTheirReasonAtEveryCut) {
    const std::vector<Broken> cases = {
        {"an element not closed", "<r><a></r>", "line 1: </r> where </a> closes the element open"},
        {"an end tag without its start", "</r>", "an end tag without its start"},
        {"cut after a start tag", "<r><a>text", "the document ends before </a>"},
        {"cut within a tag", "<r><a x=\"1", "the document ends within a tag"},
        {"cut within a reference", "<r>&am", "an '&' that starts no entity"},
        {"cut within a comment", "<r><!-- ", "the document ends within a tag"},
        {"'<' in a value", "<r a=\"<\"/>", "a '<' within an attribute's value"},
        {"a stray '&'", "<r>fish & chips</r>", "an '&' that starts no entity"},
        {"a stray '&' in a value", "<r a=\"fish & chips\"/>", "an '&' that starts no entity"},
        {"an entity of its own", "<r>&nbsp;</r>", "an entity that is not one of XML's own five"},
        {"a reference to U+0000", "<r>&#0;</r>", "a character XML does not allow"},
        {"a reference to a surrogate", "<r>&#xD800;</r>", "a character XML does not allow"},
        {"a reference past Unicode", "<r>&#x110000;</r>", "a character XML does not allow"},
        {"a reference to U+FFFE", "<r a=\"&#65534;\"/>", "a character XML does not allow"},
        {"a reference without digits", "<r>&#x;</r>", "a character XML does not allow"},
        {"a reference not a number", "<r>&#12a;</r>", "a character reference that is not a number"},
        {"a cut UTF-8 character", "<r>\xE5\xBC</r>", "its text is not UTF-8"},
        {"an overlong form", "<r>\xC0\xAF</r>", "its text is not UTF-8"},
        {"a surrogate in UTF-8", "<r>\xED\xA0\x80</r>", "its text is not UTF-8"},
        {"a byte that is not UTF-8 on line 3", "<r>\n\n\xC0</r>", "line 3: its text is not UTF-8"},
        {"a byte that is not UTF-8 before a malformed tag", "<r>\xFF\n<a></b></r>",
         "line 1: its text is not UTF-8"},
        {"a byte that is not UTF-8 after a malformed tag", "<r><a></b>\xFF</r>", "line 1: </b> where </a>"},
        {"nothing at all", "", "the document has no element"},
        {"only a comment", "<!-- -->", "the document has no element"},
        {"text before the root", "rows<r/>", "text before the root element"},
        {"a document type", "<!DOCTYPE r [<!ENTITY a \"b\">]><r>&a;</r>", "a document type declaration"},
        {"an attribute twice", "<r a=\"1\" a=\"2\"/>", "the attribute a is given twice"},
        {"a value without quotes", "<r a=1/>", "an attribute's value not in quotes"},
        {"an attribute without a value", "<r a/>", "an attribute without its value"},
        {"a value without quotes after a space", "<r a= 1/>", "an attribute's value not in quotes"},
        {"a value without quotes, its '=' after a space", "<r a =1/>", "an attribute's value not in quotes"},
        {"a value that is another attribute", "<r a=b=\"1\"/>", "an attribute's value not in quotes"},
        {"an attribute without '=' before its value", "<r a \"1\"/>", "an attribute without its value"},
        {"an attribute twice, one with spaces", "<r a=\"1\" a = '2'/>", "the attribute a is given twice"},
        {"an attribute twice among three", "<c r=\"A1\" s=\"1\" r=\"A2\"/>",
         "the attribute r is given twice"},
        {"a prefixed attribute twice", "<r x:a=\"1\" a=\"2\" x:a='3'/>", "the attribute x:a is given twice"},
        {"cut after '='", "<r><a x=", "the document ends within a tag"},
        {"cut at the opening quote", "<r><a x=\"", "the document ends within a tag"},
        {"attributes without a space", "<r a=\"1\"b=\"2\"/>", "a tag is malformed"},
        {"a name that starts with a digit", "<1r/>", "a name is expected"},
        {"an end tag with more", "<r></r x>", "an end tag is not closed by '>'"},
        {"CDATA before the root", "<![CDATA[x]]><r/>", "a CDATA section outside the root element"},
        {"a line on line 3", "<r>\n\n<a></b></r>", "line 3: </b> where </a>"},
        {"an end tag that starts with the open name", "<r><ab></abc></r>", "line 1: </abc> where </ab>"},
        {"an end tag that the open name starts", "<r><abc></ab></r>", "line 1: </ab> where </abc>"},
        {"an end tag whose name goes on in UTF-8", "<r><ab></ab名></r>", "line 1: </ab名> where </ab>"},
        {"a quote after a long name", "<r><abcdefghijklmnopqrstu\"/></r>", "a tag is malformed"},
        {"line ends counted in long runs of text",
         "<r>0123456789abcdefghijklmnopqrstuvwxyz0123\n456789abcdefghijklmnopqrstuvwxyz\n0123456789"
         "abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz\n\n<a></b></r>",
         "line 5: </b> where </a>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Lines whole = fed(c.xml, {});
        ASSERT_EQ(whole.size(), 1u);
        EXPECT_NE(whole[0].find("refused: "), std::string::npos) << whole[0];
        EXPECT_NE(whole[0].find(c.reason), std::string::npos) << whole[0];
        expectEveryCut(c.xml, whole);
    }
}

TEST(XmlStream, AttributesGivenTwiceAreFoundAmongMany) {
    std::string tag = "<r";
    for (int i = 0; i < 40; ++i)
        tag += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    Lines fine = fed(tag + "/>", {});
    ASSERT_EQ(fine.size(), 42u);
    EXPECT_EQ(fine[39], "@a39=39");
    Lines twice = fed(tag + " a17=\"x\"/>", {});
    ASSERT_EQ(twice.size(), 1u);
    EXPECT_NE(twice[0].find("the attribute a17 is given twice"), std::string::npos) << twice[0];
}

TEST(XmlStream, NestingAndTagsStopAtTheirBounds) {
    auto nested = [](int depth) {
        std::string xml;
        for (int i = 0; i < depth; ++i)
            xml += "<a>";
        for (int i = 0; i < depth; ++i)
            xml += "</a>";
        return xml;
    };
    EXPECT_EQ(fed(nested(256), {}).size(), 512u);
    EXPECT_NE(fed(nested(257), {})[0].find("elements nested more than 256 deep"), std::string::npos);

    // A value as long as a cell's text may be reads, in pieces as a part is unpacked; a tag
    // longer than the bound is refused before it is held whole, however it is cut.
    std::string value(roster::bounds::kCellTextBytes, 'x');
    std::string xml = "<r a=\"" + value + "\"/>";
    std::vector<std::size_t> cuts;
    for (std::size_t at = 1000; at < xml.size(); at += 4099)
        cuts.push_back(at);
    EXPECT_EQ(fed(xml, cuts), (Lines{"@a=" + value, "<r", "/r"}));
    std::string huge = "<r a=\"" + std::string(roster::bounds::kTagBytes + 10, 'x') + "\"/>";
    for (std::size_t piece : {std::size_t{4096}, std::size_t{256} << 10, huge.size()}) {
        std::vector<std::size_t> at;
        for (std::size_t c = piece; c < huge.size(); c += piece)
            at.push_back(c);
        Lines r = fed(huge, at);
        ASSERT_EQ(r.size(), 1u) << piece;
        EXPECT_NE(r[0].find("a tag, comment or section longer than 1 MiB"), std::string::npos) << r[0];
    }
}

// A fragment is taken where it reads as the document would have read it, and only there; where
// it is not, its bytes are read by the document itself, so that nothing depends on where pieces
// were cut but the work done twice.
TEST(XmlStream, AFragmentIsTakenOnlyWhereItReadsAsTheDocument) {
    const std::string rows =
        "<sheet><data><row r=\"1\"><c>1</c></row>\n<row r=\"2\"><c>2</c></row></data></sheet>";
    auto after = [&](const std::string& s) { return rows.find(s) + s.size(); };
    struct Piece {
        const char* what;
        std::size_t from, to;
        bool taken;
    };
    const std::vector<Piece> cases = {
        {"whole rows", after("</row>"), after("</row>\n<row r=\"2\"><c>2</c></row>"), true},
        {"ending within a row", after("</row>"), after("<c>2"), true},
        {"closing elements open before it", after("<c>1"), after("</row>"), true},
        {"closing the root", after("</row>"), rows.size(), false},
        {"cut within a tag", after("</row>"), after("<row r=\"2"), false},
        {"starting within a tag", after("<row r="), after("</data>"), false},
        {"nothing", after("</row>"), after("</row>"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool resumed = false;
        EXPECT_EQ(withFragment(rows, c.from, c.to, &resumed), fed(rows, {}));
        EXPECT_EQ(resumed, c.taken);
    }
    // A fragment that closes another element than the one open is read by the document, which
    // refuses it as it would have.
    bool resumed = true;
    std::string wrong = "<r><a>x</b></r>";
    EXPECT_EQ(withFragment(wrong, 7, 11, &resumed),
              (Lines{"refused: line 1: </b> where </a> closes the element open"}));
    EXPECT_FALSE(resumed);
    std::string crlf = "<r>a\r\nb</r>";
    EXPECT_EQ(withFragment(crlf, 5, 6, &resumed), fed(crlf, {}));
    EXPECT_FALSE(resumed) << "the '\\n' of a pair its piece began with is the document's to pass over";
}

// Lines are counted across the pieces a document is parsed apart in, and nesting is bounded
// from where the document stood, not from where the fragment started.
TEST(XmlStream, AFragmentKeepsTheDocumentsLinesAndDepth) {
    std::string xml = "<r>\n<a>\n</a>\n<a>\n</b></r>";
    bool resumed = false;
    EXPECT_EQ(withFragment(xml, 4, 13, &resumed),
              (Lines{"refused: line 5: </b> where </a> closes the element open"}));
    EXPECT_TRUE(resumed);
    std::string deep;
    for (int i = 0; i < 255; ++i)
        deep += "<a>";
    std::size_t from = deep.size();
    deep += "<b><c/></b>";
    std::size_t to = deep.size();
    for (int i = 0; i < 255; ++i)
        deep += "</a>";
    Lines refused = withFragment(deep, from, to, &resumed);
    EXPECT_FALSE(resumed);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].find("elements nested more than 256 deep"), std::string::npos) << refused[0];
    std::string fits = deep.substr(0, from) + "<b/>" + deep.substr(to);
    EXPECT_EQ(withFragment(fits, from, from + 4, &resumed), fed(fits, {}));
    EXPECT_TRUE(resumed);
}

// What follows the root element is never asked for, and a handler's exception stops the parse.
TEST(XmlStream, PullingStopsAtTheRootsEndAndAtAHandlersException) {
    Recorder r;
    int asked = 0;
    roster::XmlStream::parse(r, [&]() -> std::string_view { return ++asked == 1 ? "<r>a</r>" : "<never/>"; });
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(r.lines, (Lines{"<r", "'a", "/r"}));

    struct Throws : Recorder {
        void start_element(const orcus::sax::parser_element& e) override {
            if (e.name == "stop")
                throw std::length_error("enough");
            Recorder::start_element(e);
        }
    } t;
    roster::XmlStream stream(t);
    EXPECT_THROW(stream.feed("<r><a/><stop/><b/></r>"), std::length_error);
    EXPECT_EQ(t.lines, (Lines{"<r", "<a", "/a"}));
}

} // namespace
