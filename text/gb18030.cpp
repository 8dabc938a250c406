#include "text/gb18030.h"

#include <algorithm>
#include <array>
#include <memory>

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "text/converters.h"

namespace text {
namespace {

using converters::Converter;

Converter openGb18030() {
    return converters::open("gb18030", true);
}

UConverter* gb18030Converter() {
    thread_local Converter conv = openGb18030();
    return conv.get();
}

// The codes GB 18030-2022 took out of the private use area (ICU 72 still maps them there).
struct Moved {
    unsigned char lead, trail;
    char32_t codePoint;
};
constexpr std::array<Moved, 18> kMoved2022{{
    {0xA6, 0xD9, 0xFE10},
    {0xA6, 0xDA, 0xFE12},
    {0xA6, 0xDB, 0xFE11},
    {0xA6, 0xDC, 0xFE13},
    {0xA6, 0xDD, 0xFE14},
    {0xA6, 0xDE, 0xFE15},
    {0xA6, 0xDF, 0xFE16},
    {0xA6, 0xEC, 0xFE17},
    {0xA6, 0xED, 0xFE18},
    {0xA6, 0xF3, 0xFE19},
    {0xFE, 0x59, 0x9FB4},
    {0xFE, 0x61, 0x9FB5},
    {0xFE, 0x66, 0x9FB6},
    {0xFE, 0x67, 0x9FB7},
    {0xFE, 0x6D, 0x9FB8},
    {0xFE, 0x7E, 0x9FB9},
    {0xFE, 0x90, 0x9FBA},
    {0xFE, 0xA0, 0x9FBB},
}};

bool isPrivateUse(char32_t c) {
    return (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000;
}
bool isNonCharacter(char32_t c) {
    return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}
bool isSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}
// Characters that show nothing (U+200B, U+200F, U+FEFF, ...) and controls: in a name they would
// make two names that look the same differ, and GBK never let them in.
bool isInvisible(char32_t c) {
    auto cp = static_cast<UChar32>(c);
    return u_hasBinaryProperty(cp, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || u_charType(cp) == U_CONTROL_CHAR;
}
bool hasNoForm(char32_t c) {
    return isPrivateUse(c) || isNonCharacter(c) || isSurrogate(c) || c > 0x10FFFF || isInvisible(c);
}

std::u16string utf16Of(char32_t c) {
    std::u16string s;
    if (c > 0xFFFF) {
        s += static_cast<char16_t>(U16_LEAD(c));
        s += static_cast<char16_t>(U16_TRAIL(c));
    } else {
        s += static_cast<char16_t>(c);
    }
    return s;
}

std::optional<std::string> icuBytes(const std::u16string& one) {
    UConverter* conv = gb18030Converter();
    if (conv == nullptr)
        return std::nullopt;
    char out[8];
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucnv_fromUChars(conv, out, sizeof out, one.data(), static_cast<int32_t>(one.size()), &err);
    if (U_FAILURE(err))
        return std::nullopt;
    return std::string(out, static_cast<std::size_t>(n));
}

// The one form of a character: GBK's bytes, the 2022 code, or ICU's GB 18030 bytes.
std::optional<std::string> encodeOne(char32_t c) {
    std::u16string one = utf16Of(c);
    if (auto gbk = toGbk(one))
        return gbk;
    if (hasNoForm(c))
        return std::nullopt;
    for (const Moved& m : kMoved2022)
        if (m.codePoint == c)
            return std::string{static_cast<char>(m.lead), static_cast<char>(m.trail)};
    return icuBytes(one);
}

bool inRange(unsigned char b, unsigned char low, unsigned char high) {
    return b >= low && b <= high;
}

// Bytes the character at `pos` may take: 4 for a GB 18030 four-byte sequence, 2 for a lead
// and trail byte, else 1 (a damaged lead byte never swallows what follows).
std::size_t sequenceLength(std::string_view s, std::size_t pos) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
    if (!inRange(at(0), 0x81, 0xFE) || pos + 1 >= s.size())
        return 1;
    if (inRange(at(1), 0x30, 0x39))
        return pos + 3 < s.size() && inRange(at(2), 0x81, 0xFE) && inRange(at(3), 0x30, 0x39) ? 4 : 1;
    return inRange(at(1), 0x40, 0xFE) && at(1) != 0x7F ? 2 : 1;
}

std::optional<char32_t> icuCodePoint(std::string_view piece) {
    UConverter* conv = gb18030Converter();
    if (conv == nullptr)
        return std::nullopt;
    UChar out[4];
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(conv, out, 4, piece.data(), static_cast<int32_t>(piece.size()), &err);
    if (U_FAILURE(err) || n < 1)
        return std::nullopt;
    UChar32 c = 0;
    int32_t i = 0;
    U16_NEXT(out, i, n, c);
    return i == n ? std::optional<char32_t>(static_cast<char32_t>(c)) : std::nullopt;
}

// The character whose one form is `piece`, if there is one.
std::optional<char32_t> decodeOne(std::string_view piece) {
    std::optional<char32_t> c;
    if (auto gbk = piece.size() <= 2 ? fromGbk(piece) : std::nullopt; gbk && gbk->size() == 1)
        return (*gbk)[0]; // a character's GBK bytes are its one form
    if (piece.size() == 2)
        for (const Moved& m : kMoved2022)
            if (m.lead == static_cast<unsigned char>(piece[0]) &&
                m.trail == static_cast<unsigned char>(piece[1]))
                c = m.codePoint;
    if (!c)
        c = icuCodePoint(piece);
    if (!c || encodeOne(*c) != piece)
        return std::nullopt;
    return c;
}

// UTF-16 of the bytes, each damaged sequence as U+FFFD when `lenient`, else nothing.
std::optional<std::u16string> decode(std::string_view bytes, bool lenient) {
    if (auto gbk = fromGbk(bytes))
        return gbk;
    std::u16string out;
    for (std::size_t pos = 0; pos < bytes.size();) {
        std::size_t len = sequenceLength(bytes, pos);
        std::optional<char32_t> c = decodeOne(bytes.substr(pos, len));
        if (!c && !lenient)
            return std::nullopt;
        out += utf16Of(c.value_or(U'\uFFFD'));
        pos += len;
    }
    return out;
}

std::optional<std::u16string> utf8ToUtf16(std::string_view utf8) {
    std::u16string utf16(utf8.size(), u'\0');
    int32_t n = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8(utf16.data(), static_cast<int32_t>(utf16.size()), &n, utf8.data(),
                  static_cast<int32_t>(utf8.size()), &err);
    if (U_FAILURE(err))
        return std::nullopt;
    utf16.resize(static_cast<std::size_t>(n));
    return utf16;
}

std::string utf16ToUtf8(const std::u16string& utf16) {
    std::string out(utf16.size() * 3, '\0');
    int32_t n = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &n, utf16.data(),
                static_cast<int32_t>(utf16.size()), &err);
    out.resize(U_FAILURE(err) ? 0 : static_cast<std::size_t>(n));
    return out;
}

bool isAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A surrogate written into UTF-8 as if it were a character (ED A0 80 ... ED BF BF).
std::optional<char32_t> encodedSurrogate(std::string_view utf8) {
    for (std::size_t i = 0; i + 2 < utf8.size(); ++i) {
        auto b0 = static_cast<unsigned char>(utf8[i]), b1 = static_cast<unsigned char>(utf8[i + 1]),
             b2 = static_cast<unsigned char>(utf8[i + 2]);
        if (b0 == 0xED && inRange(b1, 0xA0, 0xBF) && inRange(b2, 0x80, 0xBF))
            return static_cast<char32_t>(0xD000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F));
    }
    return std::nullopt;
}

std::string codePointUtf8(char32_t c) {
    return isSurrogate(c) ? std::string("\xEF\xBF\xBD") : utf16ToUtf8(utf16Of(c));
}

} // namespace

std::optional<std::string> toGb18030(std::u16string_view utf16) {
    if (auto gbk = toGbk(utf16))
        return gbk;
    std::string out;
    auto n = static_cast<int32_t>(utf16.size());
    for (int32_t i = 0; i < n;) {
        UChar32 c = 0;
        U16_NEXT(utf16.data(), i, n, c);
        auto bytes = encodeOne(static_cast<char32_t>(c));
        if (!bytes)
            return std::nullopt;
        out += *bytes;
    }
    return out;
}

std::optional<std::string> utf8ToGb18030(std::string_view utf8) {
    if (isAscii(utf8))
        return std::string(utf8);
    auto utf16 = utf8ToUtf16(utf8);
    return utf16 ? toGb18030(*utf16) : std::nullopt;
}

std::optional<std::u16string> fromGb18030(std::string_view bytes) {
    return decode(bytes, false);
}

std::u16string fromGb18030Lenient(std::string_view bytes) {
    return *decode(bytes, true);
}

std::optional<std::string> gb18030ToUtf8(std::string_view bytes) {
    if (isAscii(bytes))
        return std::string(bytes);
    auto utf16 = fromGb18030(bytes);
    return utf16 ? std::optional<std::string>(utf16ToUtf8(*utf16)) : std::nullopt;
}

std::string gb18030ToUtf8Lenient(std::string_view bytes) {
    // Numbers and scores, most of a roster's texts: the converter would cost a million-row
    // preview seconds for them.
    if (isAscii(bytes))
        return std::string(bytes);
    return utf16ToUtf8(fromGb18030Lenient(bytes));
}

namespace {

// Pairs of which GBK holds every one, so that the common text needs no conversion to be known
// as GBK (the store asks for every text it appends): GBK/3 (leads 81-A0), the hanzi of GB 2312
// (leads B0-F7 with trails A1-FE, but the five empty codes D7 FA-D7 FE) and GBK/4 up to lead
// FD. The tests hold this against ICU over every pair.
bool surelyGbk(unsigned char lead, unsigned char trail) {
    bool trail4 = trail >= 0x40 && trail != 0x7F;
    if (lead >= 0x81 && lead <= 0xA0)
        return trail4 && trail <= 0xFE;
    if (lead >= 0xB0 && lead <= 0xF7 && trail >= 0xA1 && trail <= 0xFE)
        return !(lead == 0xD7 && trail >= 0xFA);
    return lead >= 0xAA && lead <= 0xFD && trail4 && trail <= 0xA0;
}

} // namespace

bool isGbk(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size(); ++pos) {
        auto b = static_cast<unsigned char>(bytes[pos]);
        if (b <= 0x80)
            continue;
        if (pos + 1 >= bytes.size() || !surelyGbk(b, static_cast<unsigned char>(bytes[pos + 1])))
            return fromGbk(bytes).has_value();
        ++pos;
    }
    return true;
}

std::optional<Character> firstCharacterNotInGb18030(std::string_view utf8) {
    auto utf16 = utf8ToUtf16(utf8);
    if (!utf16) {
        auto surrogate = encodedSurrogate(utf8);
        return surrogate ? std::optional<Character>(Character{codePointUtf8(*surrogate), *surrogate})
                         : std::nullopt;
    }
    auto n = static_cast<int32_t>(utf16->size());
    for (int32_t i = 0; i < n;) {
        UChar32 c = 0;
        U16_NEXT(utf16->data(), i, n, c);
        if (!encodeOne(static_cast<char32_t>(c)))
            return Character{codePointUtf8(static_cast<char32_t>(c)), static_cast<char32_t>(c)};
    }
    return std::nullopt;
}

} // namespace text
