#pragma once
// Whether bytes are UTF-8, checked by ICU as a stream: a file can be fed in pieces of any
// size, and a character split between two pieces is still one character.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct UConverter;

namespace text {

/// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing past U+10FFFF, and no
/// character left unfinished at the end.
class Utf8Check {
public:
    Utf8Check();
    ~Utf8Check();
    Utf8Check(const Utf8Check&) = delete;
    Utf8Check& operator=(const Utf8Check&) = delete;

    /// The next piece of the bytes.
    void feed(std::string_view bytes);
    /// True when everything fed so far is UTF-8 and ends at a character's end.
    bool valid() const;

private:
    struct Close {
        void operator()(UConverter* c) const;
    };
    std::unique_ptr<UConverter, Close> converter_;
    bool failed_ = false;
};

/// The same check on one piece of bytes.
bool isUtf8(std::string_view bytes);

/// UTF-16 text (little- or big-endian, without its byte order mark) as UTF-8;
/// nothing when it is not well-formed UTF-16 (an unpaired surrogate, an odd byte at the end).
std::optional<std::string> utf16ToUtf8(std::string_view bytes, bool bigEndian);

} // namespace text
