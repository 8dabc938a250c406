// GBK conversion and the text services, checked against known bytes.

#include <gtest/gtest.h>

#include "text/gbk.h"
#include "text/text_services.h"

namespace {

struct KnownBytes {
    const char* name;
    std::u16string unicode;
    std::string gbk;
};

class GbkKnownBytes : public testing::TestWithParam<KnownBytes> {};

TEST_P(GbkKnownBytes, EncodesAndDecodesExactly) {
    const auto& c = GetParam();
    EXPECT_EQ(text::toGbk(c.unicode), c.gbk);
    EXPECT_EQ(text::fromGbk(c.gbk), c.unicode);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GbkKnownBytes,
    testing::Values(KnownBytes{"zhangsan", u"张三", "\xD5\xC5\xC8\xFD"}, KnownBytes{"yes", u"是", "\xCA\xC7"},
                    KnownBytes{"no", u"否", "\xB7\xF1"}, KnownBytes{"none", u"无", "\xCE\xDE"},
                    KnownBytes{"absent", u"缺考", "\xC8\xB1\xBF\xBC"},
                    KnownBytes{"fullwidth_space", u"\u3000", "\xA1\xA1"},
                    KnownBytes{"fullwidth_exclamation", u"！", "\xA3\xA1"},
                    KnownBytes{"find_caption", u"查 找", "\xB2\xE9\x20\xD5\xD2"},
                    KnownBytes{"file_name", u"例子", "\xC0\xFD\xD7\xD3"},
                    KnownBytes{"trail_is_backslash", u"乗", "\x81\x5C"},
                    KnownBytes{"trail_is_bar", u"億", "\x83\x7C"},
                    KnownBytes{"euro_single_byte", u"€", "\x80"},
                    KnownBytes{"ascii_with_nul", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
                    KnownBytes{"empty", u"", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct Unrepresentable {
    const char* name;
    std::u16string unicode;
};

class GbkRefusesUnicode : public testing::TestWithParam<Unrepresentable> {};

TEST_P(GbkRefusesUnicode, NeverSubstitutes) {
    EXPECT_EQ(text::toGbk(GetParam().unicode), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Table, GbkRefusesUnicode,
                         testing::Values(Unrepresentable{"emoji", u"61011319941103575\U0001F600"},
                                         Unrepresentable{"lone_high_surrogate", std::u16string(1, u'\xD83D')},
                                         Unrepresentable{"lone_low_surrogate", std::u16string(1, u'\xDE00')},
                                         Unrepresentable{"private_use", u"\uE000"},
                                         Unrepresentable{"hangul", u"한"},
                                         // Default-ignorable: ICU's stop callback drops them silently.
                                         Unrepresentable{"rtl_mark", u"123\u200F"},
                                         Unrepresentable{"zero_width_space", u"\u200B123"},
                                         Unrepresentable{"byte_order_mark", u"\uFEFF"},
                                         Unrepresentable{"zero_width_joiner", u"1\u200D2"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadBytes {
    const char* name;
    std::string gbk;
    std::u16string lenient;
};

class GbkRefusesBytes : public testing::TestWithParam<BadBytes> {};

TEST_P(GbkRefusesBytes, StrictFailsAndLenientMarksDamage) {
    const auto& c = GetParam();
    EXPECT_EQ(text::fromGbk(c.gbk), std::nullopt);
    EXPECT_EQ(text::fromGbkLenient(c.gbk), c.lenient);
}

INSTANTIATE_TEST_SUITE_P(Table, GbkRefusesBytes,
                         testing::Values(BadBytes{"lone_lead_at_end", "ab\xB0", u"ab\uFFFD"},
                                         BadBytes{"lead_before_ascii", "\xB0\x20x", u"\uFFFD x"},
                                         BadBytes{"byte_ff", "\xFF", u"\uFFFD"},
                                         BadBytes{"user_defined_area", "\xAA\xA1", u"\uFFFD"},
                                         BadBytes{"lead_before_7f", "\x81\x7F", u"\uFFFD\x7F"},
                                         BadBytes{"damage_between_good", "\xCA\xC7\xFF\xB7\xF1",
                                                  u"是\uFFFD否"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Equal bytes must mean equal text and back, or a typed number could miss its stored twin.
TEST(GbkMapping, EveryCharacterHasExactlyOneEncoding) {
    int mapped = 0;
    for (char32_t c = 1; c <= 0xFFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        std::u16string one(1, static_cast<char16_t>(c));
        auto bytes = text::toGbk(one);
        if (!bytes)
            continue;
        ++mapped;
        ASSERT_EQ(text::fromGbk(*bytes), one) << "U+" << std::hex << static_cast<int>(c);
    }
    EXPECT_GT(mapped, 21000);
}

TEST(GbkMapping, EveryDecodableByteSequenceEncodesBackToItself) {
    int decoded = 0;
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
        for (int trail = lead == 0x80 ? 0 : 0x40; trail <= 0xFF; ++trail) {
            std::string bytes(1, static_cast<char>(lead));
            if (lead != 0x80)
                bytes += static_cast<char>(trail);
            auto unicode = text::fromGbk(bytes);
            if (unicode) {
                ++decoded;
                ASSERT_EQ(text::toGbk(*unicode), bytes) << std::hex << lead << " " << trail;
            }
            if (lead == 0x80)
                break;
        }
    }
    EXPECT_GT(decoded, 21000);
}

// The lenient decoding, character by character as gbkCharLength splits the bytes: each
// character GBK holds as itself, anything else as one U+FFFD.
std::u16string decodedCharByChar(std::string_view gbk) {
    std::u16string out;
    for (std::size_t pos = 0; pos < gbk.size();) {
        std::size_t len = text::gbkCharLength(gbk, pos);
        auto one = text::fromGbk(gbk.substr(pos, len));
        out += one && !one->empty() ? *one : std::u16string(1, u'\uFFFD');
        pos += len;
    }
    return out;
}

TEST(GbkLenient, EveryOneAndTwoByteInputDecodesCharacterByCharacter) {
    int checked = 0;
    for (int a = 0; a < 256; ++a) {
        std::string one(1, static_cast<char>(a));
        ASSERT_EQ(text::fromGbkLenient(one), decodedCharByChar(one)) << std::hex << a;
        for (int b = 0; b < 256; ++b, ++checked) {
            std::string two{static_cast<char>(a), static_cast<char>(b)};
            ASSERT_EQ(text::fromGbkLenient(two), decodedCharByChar(two)) << std::hex << a << " " << b;
        }
    }
    EXPECT_EQ(checked, 65536);
}

TEST(GbkLenient, DamageInsideLongerTextStaysLocal) {
    // A lead byte before each kind of byte that can follow it, between good characters.
    for (int next : {0x00, 0x20, 0x40, 0x7F, 0x80, 0xA1, 0xFE, 0xFF}) {
        std::string bytes = "\xCA\xC7\xB0" + std::string(1, static_cast<char>(next)) + "\xB7\xF1";
        EXPECT_EQ(text::fromGbkLenient(bytes), decodedCharByChar(bytes)) << std::hex << next;
    }
}

TEST(Utf8ToGbk, ConvertsValidAndRefusesInvalid) {
    EXPECT_EQ(text::utf8ToGbk("姓名"), "\xD0\xD5\xC3\xFB");
    EXPECT_EQ(text::utf8ToGbk("\xC3\x28"), std::nullopt);         // broken UTF-8
    EXPECT_EQ(text::utf8ToGbk("\xF0\x9F\x98\x80"), std::nullopt); // emoji
}

// Pure ASCII takes a short way round ICU; it must give what ICU's table gives.
TEST(Utf8ToGbk, AsciiGivesWhatTheConverterGives) {
    for (int c = 0; c < 0x80; ++c) {
        std::string one(1, static_cast<char>(c));
        EXPECT_EQ(text::utf8ToGbk(one), text::toGbk(std::u16string(1, static_cast<char16_t>(c)))) << c;
    }
    EXPECT_EQ(text::utf8ToGbk("110105199001011232"), "110105199001011232");
    EXPECT_EQ(text::utf8ToGbk(std::string("\x80", 1)), std::nullopt) << "not UTF-8, not ASCII";
}

TEST(GbkToUtf8, DecodesAndMarksDamage) {
    EXPECT_EQ(text::gbkToUtf8Lenient("\xD5\xC5\xC8\xFD"), "张三");
    EXPECT_EQ(text::gbkToUtf8Lenient("a\xFF"
                                     "b"),
              "a\uFFFD"
              "b");
    EXPECT_EQ(text::gbkToUtf8("\xD5\xC5\xC8\xFD"), "张三");
    EXPECT_EQ(text::gbkToUtf8("a\xFF"), std::nullopt) << "the strict form refuses damage";
}

struct TrimCase {
    const char* name;
    std::string in;
    std::string out;
};

class TrimBlanks : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimBlanks, RemovesOnlyBlanksAtTheEnds) {
    EXPECT_EQ(text::trimBlanks(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TrimBlanks,
    testing::Values(TrimCase{"nothing_to_trim", "12345X", "12345X"},
                    TrimCase{"ascii_spaces", "  123  ", "123"}, TrimCase{"tabs", "\t123\t", "123"},
                    TrimCase{"fullwidth_spaces",
                             "\xA1\xA1"
                             "123\xA1\xA1",
                             "123"},
                    TrimCase{"mixed_blanks", " \t\xA1\xA1 1 2 \xA1\xA1\t ", "1 2"},
                    TrimCase{"only_blanks", " \xA1\xA1\t ", ""}, TrimCase{"empty", "", ""},
                    // 啊 is B0 A1: its trail byte and the next byte look like a full-width space.
                    TrimCase{"trail_a1_then_a1", "\xB0\xA1\xA1", "\xB0\xA1\xA1"},
                    TrimCase{"ends_in_char_with_trail_a1", "\xB0\xA1 ", "\xB0\xA1"},
                    TrimCase{"two_chars_ending_a1", "\xB0\xA1\xC4\xA1\xA1\xA1", "\xB0\xA1\xC4\xA1"},
                    TrimCase{"line_ends_from_a_pasted_cell", "123\r\n", "123"},
                    TrimCase{"line_ends_before_and_after", "\n\r 123\n\n", "123"},
                    TrimCase{"inner_line_end_kept", "12\r\n34\n", "12\r\n34"},
                    TrimCase{"vertical_tab_is_not_blank", "\v123\f", "\v123\f"},
                    TrimCase{"inner_fullwidth_space_kept",
                             "12\xA1\xA1"
                             "34",
                             "12\xA1\xA1"
                             "34"}),
    [](const auto& info) { return std::string(info.param.name); });

struct NumberCase {
    const char* name;
    double value;
    const char* text;
};

class NumberToText : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberToText, ShortestDecimal) {
    EXPECT_EQ(text::numberToText(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Table, NumberToText,
                         testing::Values(NumberCase{"score", 79, "79"}, NumberCase{"zero", 0, "0"},
                                         NumberCase{"negative_zero", -0.0, "0"},
                                         NumberCase{"negative", -3, "-3"}, NumberCase{"half", 59.5, "59.5"},
                                         NumberCase{"tenth", 0.1, "0.1"},
                                         NumberCase{"large_whole", 1e20, "100000000000000000000"},
                                         NumberCase{"tiny", 1e-7, "1e-07"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
