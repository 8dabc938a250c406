#pragma once
// The one place where text crosses between Unicode and GBK (code page 936).
// Every conversion is strict: a character GBK cannot hold is an error, never a '?'.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace text {

/// GBK bytes of a UTF-16 text, or nothing when any character has no GBK form
/// (emoji, lone surrogates, private-use characters).
std::optional<std::string> toGbk(std::u16string_view utf16);

/// GBK bytes of a UTF-8 text, or nothing when it is not valid UTF-8 or not representable.
std::optional<std::string> utf8ToGbk(std::string_view utf8);

/// UTF-16 text of GBK bytes, or nothing when any byte sequence is not a GBK character.
/// Bytes that decode to the private-use area (FF, user-defined rows) count as not GBK.
std::optional<std::u16string> fromGbk(std::string_view gbk);

/// Like fromGbk, but every byte sequence that is not a GBK character becomes U+FFFD,
/// so damaged text shows as damaged instead of as other characters.
std::u16string fromGbkLenient(std::string_view gbk);

/// UTF-8 text of GBK bytes, or nothing when any byte sequence is not a GBK character.
std::optional<std::string> gbkToUtf8(std::string_view gbk);

/// UTF-8 text of GBK bytes, damaged sequences as U+FFFD (for reports and plain-text output).
std::string gbkToUtf8Lenient(std::string_view gbk);

/// A character of a text, as UTF-8 and as its code point.
struct Character {
    std::string utf8;
    char32_t codePoint = 0;
};

/// The first character of a UTF-8 text that GBK cannot hold; nothing when every character
/// fits or when the text is not valid UTF-8 (then there is no character to name).
std::optional<Character> firstCharacterNotInGbk(std::string_view utf8);

/// Length in bytes (1 or 2) of the character that starts at `pos`. A lead byte without a
/// valid trail byte counts as one byte, so a damaged pair never swallows the next ASCII.
std::size_t gbkCharLength(std::string_view gbk, std::size_t pos);

} // namespace text
