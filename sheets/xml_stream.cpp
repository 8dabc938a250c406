#include "sheets/xml_stream.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "i18n/i18n.h"
#include "sheets/bounds.h"

namespace roster {
namespace {

// What each byte is to the scanner: part of a name, a space, or a byte that ends a run of text
// ('<', '&', and '\r', which is read as a line end).
enum : unsigned char { kNameStart = 1, kName = 2, kSpace = 4, kTextEnd = 8, kValueSpecial = 16 };

constexpr std::array<unsigned char, 256> kinds() {
    std::array<unsigned char, 256> k{};
    for (int c = 0; c < 256; ++c) {
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
        if (letter)
            k[c] |= kNameStart | kName;
        if ((c >= '0' && c <= '9') || c == '-' || c == '.')
            k[c] |= kName;
    }
    for (int c : {' ', '\t', '\n', '\r'})
        k[c] |= kSpace;
    for (int c : {'<', '&', '\r'})
        k[c] |= kTextEnd;
    for (int c : {'<', '&', '\t', '\n', '\r'})
        k[c] |= kValueSpecial;
    return k;
}
constexpr auto kKinds = kinds();

bool has(char c, unsigned char kind) {
    return (kKinds[static_cast<unsigned char>(c)] & kind) != 0;
}

// Where the name starting at `from` ends within the next 16 bytes, and its first colon
// (npos for none): 16 when it goes on past them. Sixteen bytes are told at once, as kName
// tells them one by one: letters, digits, '_', ':', '-', '.' and every byte from 0x80. Most
// names of a workbook part are shorter, and the byte after them ends a loop byte by byte
// with a branch the processor cannot foresee.
struct NameSpan {
    std::size_t end, colon;
};
#if defined(__SSE2__)
NameSpan nameSpan16(const char* from) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    auto within = [&](__m128i x, char low, char high) {
        return _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(static_cast<char>(low - 1))),
                             _mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(high + 1))));
    };
    auto equal = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    __m128i colons = equal(':');
    __m128i name = _mm_or_si128(within(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z'), within(v, '0', '9'));
    name = _mm_or_si128(name,
                        _mm_or_si128(_mm_or_si128(equal('_'), colons), _mm_or_si128(equal('-'), equal('.'))));
    // Bytes from 0x80 are negative as signed bytes, outside every range above: their top bit.
    auto bits = static_cast<unsigned>(_mm_movemask_epi8(name) | _mm_movemask_epi8(v));
    std::size_t end = bits == 0xFFFFu ? 16 : static_cast<std::size_t>(__builtin_ctz(~bits));
    auto colonBits = static_cast<unsigned>(_mm_movemask_epi8(colons)) & ((1u << end) - 1);
    return {end,
            colonBits == 0 ? std::string_view::npos : static_cast<std::size_t>(__builtin_ctz(colonBits))};
}
#endif

// The first of the next 16 bytes from `from` that is `a`, `b` or `c`; 16 when none is.
#if defined(__SSE2__)
std::size_t firstOf16(const char* from, char a, char b, char c) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    __m128i found =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(a)), _mm_cmpeq_epi8(v, _mm_set1_epi8(b))),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
    auto bits = static_cast<unsigned>(_mm_movemask_epi8(found));
    return bits == 0 ? 16 : static_cast<std::size_t>(__builtin_ctz(bits));
}
#endif

// Deeper than any workbook part nests, and a name longer than any it uses.
constexpr std::size_t kMaxDepth = 256, kMaxName = 50'000;

// Whether the code point is a character an XML document may hold.
bool isXmlChar(std::uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

void appendUtf8(std::string& to, std::uint32_t c) {
    if (c < 0x80) {
        to += static_cast<char>(c);
    } else if (c < 0x800) {
        to += static_cast<char>(0xC0 | c >> 6);
        to += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        to += static_cast<char>(0xE0 | c >> 12);
        to += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        to += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        to += static_cast<char>(0xF0 | c >> 18);
        to += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        to += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        to += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// UTF-8 checked as the document's bytes pass, a character split between two pieces included:
// no overlong forms, no surrogates, nothing past U+10FFFF. The line ends are counted in the same
// pass, so that the bytes are read once.
class Utf8Check {
public:
    bool pass(std::string_view s, std::uint64_t& lines) {
        std::size_t at = 0, n = s.size();
        while (at < n) {
            if (need_ == 0 && n - at >= 32) {
                std::uint64_t w[4];
                std::memcpy(w, s.data() + at, sizeof w);
                if (((w[0] | w[1] | w[2] | w[3]) & kHigh) == 0) {
                    if ((lineFeedBits(w[0]) | lineFeedBits(w[1]) | lineFeedBits(w[2]) | lineFeedBits(w[3])) !=
                        0)
                        lines += lineFeeds(w[0]) + lineFeeds(w[1]) + lineFeeds(w[2]) + lineFeeds(w[3]);
                    at += 32;
                    continue;
                }
            }
            if (need_ == 0 && n - at >= 8) {
                std::uint64_t word;
                std::memcpy(&word, s.data() + at, 8);
                if ((word & kHigh) == 0) {
                    lines += lineFeeds(word);
                    at += 8;
                    continue;
                }
            }
            lines += s[at] == '\n';
            if (!step(static_cast<unsigned char>(s[at++])))
                return false;
        }
        return true;
    }
    bool complete() const { return need_ == 0; }

private:
    static constexpr std::uint64_t kHigh = 0x8080808080808080u, kLow = 0x7F7F7F7F7F7F7F7Fu;
    // Not 0 when a word holds a '\n' (a byte that is 0 after the xor), 0 when not: most words
    // of a workbook part hold none, and this test costs a third of the count.
    static std::uint64_t lineFeedBits(std::uint64_t word) {
        std::uint64_t x = word ^ 0x0A0A0A0A0A0A0A0Au;
        return (x - 0x0101010101010101u) & ~x & kHigh;
    }
    // The '\n' bytes of a word: a byte's top bit is set below where it is 0 after the xor
    // (counted without a popcount instruction, which not every processor built for has).
    static unsigned lineFeeds(std::uint64_t word) {
        std::uint64_t x = word ^ 0x0A0A0A0A0A0A0A0Au;
        std::uint64_t found = ~(((x & kLow) + kLow) | x | kLow) >> 7;    // 1 in each such byte
        return static_cast<unsigned>(found * 0x0101010101010101u >> 56); // summed in the top byte
    }
    bool step(unsigned char b) {
        if (need_ == 0) {
            if (b < 0x80)
                return true;
            if (b >= 0xC2 && b <= 0xDF)
                return begin(1, 0x80, 0xBF);
            if (b >= 0xE0 && b <= 0xEF)
                return begin(2, b == 0xE0 ? 0xA0 : 0x80, b == 0xED ? 0x9F : 0xBF);
            if (b >= 0xF0 && b <= 0xF4)
                return begin(3, b == 0xF0 ? 0x90 : 0x80, b == 0xF4 ? 0x8F : 0xBF);
            return false;
        }
        if (b < low_ || b > high_)
            return false;
        low_ = 0x80, high_ = 0xBF;
        --need_;
        return true;
    }
    bool begin(unsigned need, unsigned char low, unsigned char high) {
        need_ = need, low_ = low, high_ = high;
        return true;
    }
    unsigned need_ = 0;
    unsigned char low_ = 0x80, high_ = 0xBF;
};

// Where a scan stops short: the token it reads is not whole in the bytes at hand.
struct Incomplete {};

// Malformed at `at` of the bytes being scanned.
struct Malformed {
    std::size_t at;
    std::string reason;
};

} // namespace

// The scanner. Each piece is scanned where it stands; a token (a tag, a comment, an entity)
// that a piece cuts is kept, with as much of the next piece as it needs, in `carry`: a token
// longer than bounds::kTagBytes is refused, so that a tag, however it is cut, is never held
// longer. Events are handed on only once their token is whole, so that none is given twice.
struct XmlStream::Parser {
    explicit Parser(XmlEvents& e) : events(e) {}

    XmlEvents& events;
    // A piece from within a document, parsed apart from what comes before it: it starts inside
    // elements it does not know, so an end tag there is of one of them (kept to be checked once
    // they are known), and none of its text can be before the root. `peak` is its deepest
    // nesting beyond where it started, before each element it opened.
    bool fragment = false;
    std::vector<std::string> closedOuter;
    std::ptrdiff_t peak = PTRDIFF_MIN;
    std::string carry;
    std::uint64_t lines = 0; // line ends in the bytes consumed
    Utf8Check utf8;
    // An open element: where its qualified name starts in openNames, and where its prefix ends.
    struct Open {
        std::size_t at, colon;
    };
    std::string openNames;     // the open elements' qualified names, one after another
    std::vector<Open> opening; // the open elements, the root first
    bool started = false, rootSeen = false, rootClosed = false, skipLineFeed = false;

    // Per tag, reused: its attributes, their decoded values.
    struct Attr {
        std::string_view qname, ns, name, value;
        std::size_t decodedAt = 0, decodedSize = 0;
        bool decoded = false;
    };
    std::vector<Attr> attrs; // the first `attrCount` are the tag's; the others kept for the next tags
    std::size_t attrCount = 0;
    std::string decodedValues, text;
    std::unordered_set<std::string_view> seen;

    // The local name of `qname`, its prefix in `ns`: split at its first colon, at `colon`
    // (npos for none), unless that colon begins or ends the name.
    static std::string_view localOf(std::string_view qname, std::size_t colon, std::string_view& ns) {
        if (colon == std::string_view::npos || colon == 0 || colon + 1 == qname.size()) {
            ns = {};
            return qname;
        }
        ns = qname.substr(0, colon);
        return qname.substr(colon + 1);
    }

    // The bytes at `at` as a name, and where its first colon stands in it (npos for none),
    // found in the same pass; throws at what is not one.
    static std::string_view nameAt(std::string_view s, std::size_t& at, bool last, std::size_t& colon) {
        std::size_t from = at;
        if (at >= s.size())
            throw Incomplete{};
        if (!has(s[at], kNameStart))
            throw Malformed{at, _("a name is expected")};
        colon = std::string_view::npos;
#if defined(__SSE2__)
        if (s.size() - at > 16) {
            NameSpan span = nameSpan16(s.data() + at);
            at += span.end, colon = span.colon;
            if (span.end < 16)
                return checkedName(s, from, at, last);
        }
#endif
        for (; at < s.size() && has(s[at], kName); ++at)
            if (s[at] == ':' && colon == std::string_view::npos)
                colon = at - from;
        return checkedName(s, from, at, last);
    }

    static std::string_view checkedName(std::string_view s, std::size_t from, std::size_t at, bool last) {
        if (at == s.size() && !last)
            throw Incomplete{};
        if (at - from > kMaxName)
            throw Malformed{from, _("a name is longer than any part of a workbook uses")};
        return s.substr(from, at - from);
    }

    static void skipSpaces(std::string_view s, std::size_t& at) {
        while (at < s.size() && has(s[at], kSpace))
            ++at;
    }

    // An entity or character reference at `at` (its '&') appended to `to`; `at` moves past it.
    static void entity(std::string_view s, std::size_t& at, std::string& to, bool last) {
        constexpr std::size_t kLongest = 32; // "&#x10FFFF;" with room for leading zeros
        std::size_t semicolon = s.substr(at, kLongest + 1).find(';');
        if (semicolon == std::string_view::npos) {
            if (s.size() - at <= kLongest && !last)
                throw Incomplete{};
            throw Malformed{at, _("an '&' that starts no entity (write it as &amp;)")};
        }
        semicolon += at;
        std::string_view name = s.substr(at + 1, semicolon - at - 1);
        at = semicolon + 1;
        if (name == "lt")
            to += '<';
        else if (name == "gt")
            to += '>';
        else if (name == "amp")
            to += '&';
        else if (name == "quot")
            to += '"';
        else if (name == "apos")
            to += '\'';
        else if (name.starts_with('#'))
            appendUtf8(to, codePoint(name.substr(1), semicolon));
        else
            throw Malformed{semicolon, _("an entity that is not one of XML's own five")};
    }

    static std::uint32_t codePoint(std::string_view digits, std::size_t at) {
        bool hex = digits.starts_with('x');
        if (hex)
            digits.remove_prefix(1);
        std::uint32_t code = 0;
        for (char c : digits) {
            int d = c >= '0' && c <= '9'          ? c - '0'
                    : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                  : -1;
            if (d < 0)
                throw Malformed{at, _("a character reference that is not a number")};
            code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
            if (code > 0x10FFFF)
                break;
        }
        if (digits.empty() || !isXmlChar(code))
            throw Malformed{at, _("a character reference to a character XML does not allow")};
        return code;
    }

    // Text from `at` up to the next markup, reference or line end, handed on.
    std::size_t textRun(std::string_view s, std::size_t at) {
        std::size_t end = at;
#if defined(__SSE2__)
        for (std::size_t step = 16; step == 16 && s.size() - end >= 16; end += step)
            step = firstOf16(s.data() + end, '<', '&', '\r');
#endif
        while (end < s.size() && !has(s[end], kTextEnd))
            ++end;
        if (opening.empty() && !fragment) {
            for (std::size_t i = at; i < end; ++i)
                if (!has(s[i], kSpace))
                    throw Malformed{i, _("text before the root element")};
        } else {
            events.characters(s.substr(at, end - at), true);
        }
        return end;
    }

    // A line end written "\r\n" or "\r", read as "\n"; the '\n' of a pair the piece cuts is
    // passed over at the next one's start.
    std::size_t lineEnd(std::string_view s, std::size_t at) {
        if (!opening.empty() || fragment)
            events.characters("\n", true);
        if (++at < s.size() && s[at] == '\n')
            ++at;
        else if (at == s.size())
            skipLineFeed = true;
        return at;
    }

    std::size_t reference(std::string_view s, std::size_t at, bool last) {
        if (opening.empty() && !fragment)
            throw Malformed{at, _("text before the root element")};
        text.clear();
        entity(s, at, text, last);
        events.characters(text, true);
        return at;
    }

    std::size_t next(std::string_view s, std::size_t at, bool last) {
        if (skipLineFeed) {
            skipLineFeed = false;
            if (s[at] == '\n')
                return at + 1;
        }
        switch (s[at]) {
        case '<':
            return markup(s, at, last);
        case '&':
            return reference(s, at, last);
        case '\r':
            return lineEnd(s, at);
        default:
            return textRun(s, at);
        }
    }

    // From the '<' at `at` to the end of what it starts, which is held whole: bounded however
    // the document is cut.
    std::size_t markup(std::string_view s, std::size_t at, bool last) {
        std::size_t end = markupEnd(s, at, last);
        if (end - at > bounds::kTagBytes)
            throw Malformed{at, tooLong()};
        return end;
    }

    static std::string tooLong() {
        return fill(_("a tag, comment or section longer than {limit} MiB"),
                    {{"limit", std::to_string(bounds::kTagBytes / bounds::kMiB)}});
    }

    std::size_t markupEnd(std::string_view s, std::size_t at, bool last) {
        auto starts = [&](std::string_view word) {
            std::size_t have = std::min(word.size(), s.size() - at);
            if (s.compare(at, have, word.substr(0, have)) != 0)
                return false;
            if (have < word.size())
                throw Incomplete{};
            return true;
        };
        if (at + 1 >= s.size())
            throw Incomplete{};
        char next = s[at + 1];
        if (next == '/')
            return endTag(s, at, last);
        if (next == '?')
            return skipTo(s, at + 2, "?>");
        if (next == '!') {
            if (starts("<!--"))
                return skipTo(s, at + 4, "-->");
            if (starts("<![CDATA["))
                return cdata(s, at);
            if (starts("<!DOCTYPE"))
                throw Malformed{at, _("a document type declaration, which no workbook part has")};
            throw Malformed{at, _("a '<!' that starts neither a comment nor a CDATA section")};
        }
        return startTag(s, at, last);
    }

    static std::size_t skipTo(std::string_view s, std::size_t from, std::string_view end) {
        std::size_t found = s.find(end, from);
        if (found == std::string_view::npos)
            throw Incomplete{};
        return found + end.size();
    }

    std::size_t cdata(std::string_view s, std::size_t at) {
        if (opening.empty() && !fragment)
            throw Malformed{at, _("a CDATA section outside the root element")};
        std::size_t from = at + 9, end = s.find("]]>", from);
        if (end == std::string_view::npos)
            throw Incomplete{};
        if (end > from)
            events.characters(s.substr(from, end - from), true);
        return end + 3;
    }

    std::size_t endTag(std::string_view s, std::size_t at, bool last) {
        std::size_t p = at + 2;
        std::string_view qname = closingName(s, p, last);
        skipSpaces(s, p);
        if (p >= s.size())
            throw Incomplete{};
        if (s[p] != '>')
            throw Malformed{p, _("an end tag is not closed by '>'")};
        if (opening.empty() && fragment)
            return closeOuter(qname), p + 1;
        if (opening.empty())
            throw Malformed{at, _("an end tag without its start")};
        std::string_view open = std::string_view(openNames).substr(opening.back().at);
        if (qname.data() != open.data() && !same(qname, open)) // not the open name's own bytes
            throw Malformed{at, fill(_("</{found}> where </{open}> closes the element open"),
                                     {{"found", std::string(qname)}, {"open", std::string(open)}})};
        closeElement();
        return p + 1;
    }

    // The name of an end tag at `p`. It nearly always names the element open, whose name is
    // then compared where it stands, followed by a byte no name holds, instead of being read
    // byte by byte; what follows is what nameAt would have read.
    std::string_view closingName(std::string_view s, std::size_t& p, bool last) const {
        if (!opening.empty()) {
            std::string_view open = std::string_view(openNames).substr(opening.back().at);
            if (s.size() - p > open.size() && s.compare(p, open.size(), open) == 0 &&
                !has(s[p + open.size()], kName)) {
                p += open.size();
                return open;
            }
        }
        std::size_t colon = 0;
        return nameAt(s, p, last, colon);
    }

    // The innermost open element ends.
    void closeElement() {
        const Open& open = opening.back();
        std::string_view ns;
        std::string_view local = localOf(std::string_view(openNames).substr(open.at), open.colon, ns);
        events.end_element({ns, local, 0, 0});
        openNames.resize(open.at);
        opening.pop_back();
        rootClosed = opening.empty() && !fragment;
    }

    // A fragment's end tag of an element open before it started.
    void closeOuter(std::string_view qname) {
        std::string_view ns;
        std::string_view local = localOf(qname, qname.find(':'), ns);
        events.end_element({ns, local, 0, 0});
        closedOuter.emplace_back(qname);
    }

    std::size_t startTag(std::string_view s, std::size_t at, bool last) {
        std::size_t p = at + 1;
        std::size_t colon = 0;
        std::string_view qname = nameAt(s, p, last, colon);
        attrCount = 0;
        decodedValues.clear();
        bool empty = false;
        for (;;) {
            std::size_t before = p;
            skipSpaces(s, p);
            if (p >= s.size())
                throw Incomplete{};
            if (s[p] == '>')
                break;
            if (s[p] == '/') {
                if (p + 1 >= s.size())
                    throw Incomplete{};
                if (s[p + 1] != '>')
                    throw Malformed{p, _("a tag is malformed")};
                empty = true, ++p;
                break;
            }
            if (p == before)
                throw Malformed{p, _("a tag is malformed")};
            attribute(s, p, last);
        }
        checkUnique(at);
        openElement(qname, colon, at);
        if (empty)
            closeElement();
        return p + 1;
    }

    void attribute(std::string_view s, std::size_t& p, bool last) {
        // Made in place, in an entry of an earlier tag's: a copy made on the stack, or one
        // cleared first, costs more than the rest of the scan. A tag cut short is scanned again
        // from its start.
        if (attrCount == attrs.size())
            attrs.emplace_back();
        Attr& a = attrs[attrCount++];
        a.decoded = false;
        std::size_t colon = 0;
        a.qname = nameAt(s, p, last, colon);
        skipSpaces(s, p);
        if (p >= s.size())
            throw Incomplete{};
        if (s[p] != '=')
            throw Malformed{p, _("an attribute without its value")};
        ++p;
        skipSpaces(s, p);
        if (p >= s.size())
            throw Incomplete{};
        char quote = s[p];
        if (quote != '"' && quote != '\'')
            throw Malformed{p, _("an attribute's value not in quotes")};
        // The closing quote and the first byte that needs decoding, found in one pass: values
        // are short, and most need none.
        std::size_t from = ++p, close = from, special = std::string_view::npos;
#if defined(__SSE2__)
        valueSpan16(s, quote, from, close, special);
#endif
        for (; close < s.size() && s[close] != quote; ++close)
            if (special == std::string_view::npos && has(s[close], kValueSpecial))
                special = close - from;
        if (close == s.size())
            throw Incomplete{};
        a.value = s.substr(from, close - from);
        p = close + 1;
        if (special != std::string_view::npos)
            value(s, from, special, a);
        a.name = localOf(a.qname, colon, a.ns);
        bool declaration = a.qname == "xmlns" || a.ns == "xmlns";
        if (declaration)
            --attrCount;
    }

#if defined(__SSE2__)
    // The loop below sixteen bytes at a time: `close` moved to the closing quote or to where
    // fewer than sixteen bytes are left, `special` set at the first byte before it to decode.
    static void valueSpan16(std::string_view s, char quote, std::size_t from, std::size_t& close,
                            std::size_t& special) {
        for (; s.size() - close >= 16; close += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + close));
            auto is = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
            auto quotes = static_cast<unsigned>(_mm_movemask_epi8(is(quote)));
            auto specials = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
                _mm_or_si128(_mm_or_si128(is('<'), is('&')), _mm_or_si128(is('\t'), is('\n'))), is('\r'))));
            if (quotes != 0)
                specials &= (1u << __builtin_ctz(quotes)) - 1;
            if (special == std::string_view::npos && specials != 0)
                special = close + static_cast<std::size_t>(__builtin_ctz(specials)) - from;
            if (quotes != 0) {
                close += static_cast<std::size_t>(__builtin_ctz(quotes));
                return;
            }
        }
    }
#endif

    // The value as written, its first byte to decode at `i`: references replaced, each tab and
    // line end a space.
    void value(std::string_view s, std::size_t from, std::size_t i, Attr& a) {
        std::size_t n = a.value.size();
        a.decoded = true;
        a.decodedAt = decodedValues.size();
        decodedValues.append(a.value.substr(0, i));
        while (i < n) {
            char c = a.value[i];
            if (c == '<')
                throw Malformed{from + i, _("a '<' within an attribute's value")};
            if (c == '&') {
                std::size_t at = from + i;
                entity(s.substr(0, from + n), at, decodedValues, true);
                i = at - from;
                continue;
            }
            if (c == '\r' && i + 1 < n && a.value[i + 1] == '\n')
                ++i;
            decodedValues += has(c, kSpace) ? ' ' : c;
            ++i;
        }
        a.decodedSize = decodedValues.size() - a.decodedAt;
    }

    void checkUnique(std::size_t at) {
        constexpr std::size_t kFew = 16;
        if (attrCount <= kFew) {
            for (std::size_t i = 0; i < attrCount; ++i)
                for (std::size_t j = 0; j < i; ++j)
                    if (same(attrs[i].qname, attrs[j].qname))
                        throw twice(at, attrs[i].qname);
            return;
        }
        seen.clear();
        for (std::size_t i = 0; i < attrCount; ++i)
            if (!seen.insert(attrs[i].qname).second)
                throw twice(at, attrs[i].qname);
    }
    // Two names compared without a call where their lengths or first bytes differ, as the
    // names of one tag nearly always do.
    static bool same(std::string_view a, std::string_view b) {
        constexpr std::size_t kShort = 8; // "c", "row", "sheetData": compared where they stand
        if (a.size() != b.size())
            return false;
        if (a.size() > kShort)
            return a == b;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i])
                return false;
        return true;
    }
    static Malformed twice(std::size_t at, std::string_view name) {
        return {at, fill(_("the attribute {name} is given twice"), {{"name", std::string(name)}})};
    }

    void openElement(std::string_view qname, std::size_t colon, std::size_t at) {
        if (opening.size() >= kMaxDepth)
            throw Malformed{at, fill(_("elements nested more than {depth} deep"),
                                     {{"depth", std::to_string(kMaxDepth)}})};
        peak = std::max(peak, static_cast<std::ptrdiff_t>(opening.size()) -
                                  static_cast<std::ptrdiff_t>(closedOuter.size()));
        for (std::size_t i = 0; i < attrCount; ++i) {
            const Attr& a = attrs[i];
            std::string_view v =
                a.decoded ? std::string_view(decodedValues).substr(a.decodedAt, a.decodedSize) : a.value;
            events.attribute({a.ns, a.name, v, true});
        }
        std::string_view ns;
        std::string_view local = localOf(qname, colon, ns);
        rootSeen = true;
        opening.push_back({openNames.size(), colon});
        openNames.append(qname);
        events.start_element({ns, local, 0, 0});
    }

    // Whole tokens of `s` scanned and handed on; the bytes used (the start of a cut token).
    std::size_t scan(std::string_view s, bool last) {
        std::size_t at = 0;
        if (!started) {
            if (s.size() < 3 && !last && std::string_view("\xEF\xBB\xBF").starts_with(s))
                return 0;
            started = true;
            if (s.starts_with("\xEF\xBB\xBF"))
                at = 3;
        }
        try {
            while (at < s.size() && !rootClosed)
                at = next(s, at, last);
        } catch (const Incomplete&) {
            if (last) {
                checkBefore(s, at);
                fail(s, at, _("the document ends within a tag"));
            }
        } catch (const Malformed& m) {
            checkBefore(s, m.at);
            fail(s, m.at, m.reason);
        } catch (...) { // a handler's
            checkBefore(s, at);
            throw;
        }
        consumed(s.substr(0, at));
        return at;
    }

    // The text before a fault is checked first: a document is refused for its first fault,
    // on its line, however it was cut into pieces.
    void checkBefore(std::string_view s, std::size_t at) {
        std::uint64_t before = lines;
        consumed(s.substr(0, at));
        lines = before;
    }

    void consumed(std::string_view s) {
        if (!utf8.pass(s, lines)) // counted up to the byte that is not
            fail({}, 0, _("its text is not UTF-8"));
    }

    [[noreturn]] void fail(std::string_view s, std::size_t at, const std::string& reason) const {
        auto line = lines + 1 + static_cast<std::uint64_t>(std::count(s.begin(), s.begin() + at, '\n'));
        throw std::runtime_error(
            fill(_("line {line}: {reason}"), {{"line", std::to_string(line)}, {"reason", reason}}));
    }

    void keep(std::string_view rest) {
        if (rest.size() > bounds::kTagBytes)
            fail(rest, 0, tooLong());
        carry.assign(rest);
    }

    void feed(std::string_view piece) {
        if (rootClosed)
            return;
        // The token cut at the last piece's end, grown from this one until it is whole.
        // Most cut tokens are a few dozen bytes: the first step copies little of each piece.
        for (std::size_t taken = 0, step = 256; !carry.empty();) {
            std::size_t had = carry.size() - taken, add = std::min(step, piece.size() - taken);
            carry.append(piece.substr(taken, add));
            taken += add;
            std::size_t used = scan(carry, false);
            if (rootClosed)
                return carry.clear();
            if (used >= had) {
                piece.remove_prefix(used - had);
                carry.clear();
                break;
            }
            carry.erase(0, used);
            if (taken == piece.size())
                return keep(std::string(carry));
            step *= 2;
        }
        std::size_t used = scan(piece, false);
        if (!rootClosed)
            keep(piece.substr(used));
    }

    bool betweenTokens() const {
        return started && !rootClosed && carry.empty() && utf8.complete() && !skipLineFeed;
    }

    // Whether `f`, parsed from where this document stands now, reads as it would have here:
    // both stand between tokens, the elements it closed of those before it are the ones open
    // here, innermost first, and none of them the root (which would have ended the reading
    // where the fragment went on), and it nests no deeper than allowed from here.
    bool continuedBy(const Parser& f) const {
        if (fragment || !rootSeen || !betweenTokens() || !f.fragment || !f.betweenTokens() ||
            f.closedOuter.size() >= opening.size())
            return false;
        for (std::size_t i = 0; i < f.closedOuter.size(); ++i)
            if (openName(opening.size() - 1 - i) != f.closedOuter[i])
                return false;
        auto depth = static_cast<std::ptrdiff_t>(opening.size());
        return f.peak == PTRDIFF_MIN || depth + f.peak < static_cast<std::ptrdiff_t>(kMaxDepth);
    }

    std::string_view openName(std::size_t i) const {
        std::size_t end = i + 1 < opening.size() ? opening[i + 1].at : openNames.size();
        return std::string_view(openNames).substr(opening[i].at, end - opening[i].at);
    }

    void resume(const Parser& f) {
        for (std::size_t i = 0; i < f.closedOuter.size(); ++i) {
            openNames.resize(opening.back().at);
            opening.pop_back();
        }
        for (std::size_t i = 0; i < f.opening.size(); ++i) {
            opening.push_back({openNames.size(), f.opening[i].colon});
            openNames.append(f.openName(i));
        }
        lines += f.lines;
    }

    void finish() {
        if (rootClosed)
            return;
        std::string rest = std::move(carry);
        carry.clear();
        scan(rest, true);
        if (!utf8.complete())
            fail({}, 0, _("its text is not UTF-8"));
        if (!rootSeen)
            fail({}, 0, _("the document has no element"));
        if (!opening.empty())
            fail({}, 0,
                 fill(_("the document ends before </{open}>"),
                      {{"open", std::string(std::string_view(openNames).substr(opening.back().at))}}));
    }
};

XmlStream::XmlStream(XmlEvents& events) : parser_(std::make_unique<Parser>(events)) {}

XmlStream::~XmlStream() = default;
XmlStream::XmlStream(XmlStream&&) noexcept = default;
XmlStream& XmlStream::operator=(XmlStream&&) noexcept = default;

XmlStream XmlStream::fragment(XmlEvents& events) {
    XmlStream stream(events);
    stream.parser_->fragment = true;
    stream.parser_->started = stream.parser_->rootSeen = true;
    return stream;
}

bool XmlStream::betweenTokens() const {
    return parser_->betweenTokens();
}

bool XmlStream::resume(const XmlStream& fragment) {
    if (!parser_->continuedBy(*fragment.parser_))
        return false;
    parser_->resume(*fragment.parser_);
    return true;
}

void XmlStream::feed(std::string_view piece) {
    parser_->feed(piece);
}

void XmlStream::finish() {
    parser_->finish();
}

void XmlStream::parse(XmlEvents& events, const std::function<std::string_view()>& read) {
    Parser parser(events);
    while (!parser.rootClosed) {
        std::string_view piece = read();
        if (piece.empty())
            break;
        parser.feed(piece);
    }
    parser.finish();
}

} // namespace roster
