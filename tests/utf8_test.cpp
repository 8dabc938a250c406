// The UTF-8 check on ICU: known sequences, every short byte string against the definition
// of UTF-8, and the same answer however the bytes are cut into pieces; UTF-16 text (a
// spreadsheet's "Unicode text") turned into UTF-8, or refused when it is not well-formed.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "text/utf8.h"

namespace {

struct Utf8Case {
    const char* name;
    std::string bytes;
    bool valid;
};

class Utf8Known : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Known, AnswersAsTheDefinitionSays) {
    EXPECT_EQ(text::isUtf8(GetParam().bytes), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Known,
    testing::Values(
        Utf8Case{"empty", "", true}, Utf8Case{"ascii_with_nul", std::string("a\0b", 3), true},
        Utf8Case{"chinese_header", "姓名,身份证号码", true},
        Utf8Case{"byte_order_mark", "\xEF\xBB\xBF", true},
        Utf8Case{"largest_code_point", "\xF4\x8F\xBF\xBF", true}, Utf8Case{"emoji", "\xF0\x9F\x98\x80", true},
        Utf8Case{"gbk_zhangsan", "\xD5\xC5\xC8\xFD", false},
        Utf8Case{"gbk_header", "\xD0\xD5\xC3\xFB", false}, Utf8Case{"lone_continuation", "\x80", false},
        Utf8Case{"overlong_slash", "\xC0\xAF", false}, Utf8Case{"overlong_c1", "\xC1\xBF", false},
        Utf8Case{"overlong_three_bytes", "\xE0\x80\xAF", false},
        Utf8Case{"overlong_four_bytes", "\xF0\x8F\xBF\xBF", false},
        Utf8Case{"surrogate_high", "\xED\xA0\x80", false}, Utf8Case{"surrogate_low", "\xED\xBF\xBF", false},
        Utf8Case{"past_last_code_point", "\xF4\x90\x80\x80", false},
        Utf8Case{"five_byte_form", "\xF8\x88\x80\x80\x80", false}, Utf8Case{"byte_fe", "\xFE", false},
        Utf8Case{"byte_ff", "\xFF", false}, Utf8Case{"unfinished_at_end", "ab\xE4\xB8", false},
        Utf8Case{"ascii_inside_a_sequence",
                 "\xE4"
                 "a\xB8",
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// UTF-8 as RFC 3629 defines it: each character is the shortest form of a scalar value,
// which is at most U+10FFFF and no surrogate. Independent of how the check is written.
bool definitionSays(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + static_cast<std::size_t>(n) > s.size())
            return false;
        std::uint32_t cp = n == 1 ? b : b & (0x7F >> n);
        for (int k = 1; k < n; ++k) {
            auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((c >> 6) != 2)
                return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        int shortest = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        if (shortest != n || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
}

TEST(Utf8Check, EveryOneAndTwoByteStringAsTheDefinitionSays) {
    int checked = 0;
    for (int a = 0; a < 256; ++a) {
        std::string one(1, static_cast<char>(a));
        ASSERT_EQ(text::isUtf8(one), definitionSays(one)) << "byte " << a;
        for (int b = 0; b < 256; ++b, ++checked) {
            std::string two{static_cast<char>(a), static_cast<char>(b)};
            ASSERT_EQ(text::isUtf8(two), definitionSays(two)) << "bytes " << a << " " << b;
        }
    }
    EXPECT_EQ(checked, 65536);
}

// Three- and four-byte strings over the bytes where the rules change: every range boundary
// of lead and continuation bytes, with ASCII between.
TEST(Utf8Check, LongerStringsOverTheBoundaryBytesAsTheDefinitionSays) {
    const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                   0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                   0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFE, 0xFF};
    int valid = 0;
    for (unsigned char a : edges)
        for (unsigned char b : edges)
            for (unsigned char c : edges)
                for (unsigned char d : edges) {
                    std::string s{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                                  static_cast<char>(d)};
                    bool expected = definitionSays(s);
                    ASSERT_EQ(text::isUtf8(s), expected)
                        << std::hex << +a << " " << +b << " " << +c << " " << +d;
                    ASSERT_EQ(text::isUtf8(s.substr(0, 3)), definitionSays(s.substr(0, 3)));
                    valid += expected;
                }
    EXPECT_GT(valid, 0);
}

TEST(Utf8Check, PiecesOfAnySizeGiveTheWholeAnswer) {
    const std::string texts[] = {"姓名,身份证号码\r\n张三,110105199001011232\r\n", "ab\xF0\x9F\x98\x80z",
                                 "\xD5\xC5\xC8\xFD", "ok\xED\xA0\x80", "end\xE4\xB8"};
    for (const std::string& t : texts) {
        for (std::size_t cut = 0; cut <= t.size(); ++cut) {
            text::Utf8Check check;
            check.feed(t.substr(0, cut));
            check.feed(t.substr(cut));
            EXPECT_EQ(check.valid(), definitionSays(t)) << t << " cut at " << cut;
        }
        text::Utf8Check byteByByte;
        for (char c : t)
            byteByByte.feed(std::string_view(&c, 1));
        EXPECT_EQ(byteByByte.valid(), definitionSays(t)) << t;
    }
}

TEST(Utf8Check, LargeInputPassesThroughTheScratchBuffer) {
    std::string big;
    for (int i = 0; i < 20000; ++i)
        big += "张三,";
    EXPECT_TRUE(text::isUtf8(big));
    EXPECT_FALSE(text::isUtf8(big + "\xFF"));
    EXPECT_FALSE(text::isUtf8("\xFF" + big));
}

struct Utf16Case {
    const char* name;
    std::string bytes; // without the byte order mark, as the caller gives them
    bool bigEndian;
    std::optional<std::string> utf8;
};

TEST(Utf16ToUtf8, TurnsWellFormedTextAndRefusesTheRest) {
    const Utf16Case cases[] = {
        {"little_endian", std::string("\x20\x5F\x09\x00\x41\x00", 6), false, "张\tA"},
        {"big_endian", std::string("\x5F\x20\x00\x09\x00\x41", 6), true, "张\tA"},
        {"surrogate_pair", std::string("\x3D\xD8\x00\xDE", 4), false, "\U0001F600"},
        {"empty", "", false, ""},
        {"lone_surrogate", std::string("\x3D\xD8\x41\x00", 4), false, std::nullopt},
        {"odd_byte_at_the_end", std::string("\x41\x00\x42", 3), false, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::utf16ToUtf8(c.bytes, c.bigEndian), c.utf8) << c.name;
}

} // namespace
