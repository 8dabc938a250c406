#include "text/utf8.h"

#include <unicode/ucnv.h>

namespace text {

void Utf8Check::Close::operator()(UConverter* c) const {
    ucnv_close(c);
}

Utf8Check::Utf8Check() {
    UErrorCode err = U_ZERO_ERROR;
    converter_.reset(ucnv_open("UTF-8", &err));
    if (U_SUCCESS(err))
        ucnv_setToUCallBack(converter_.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    failed_ = U_FAILURE(err);
}

Utf8Check::~Utf8Check() = default;

// Converts into a scratch buffer that is reused until the piece is used up; only the error
// matters. An unfinished character at the end of a piece waits inside the converter.
void Utf8Check::feed(std::string_view bytes) {
    const char* in = bytes.data();
    const char* end = in + bytes.size();
    UChar scratch[1024];
    while (!failed_ && in < end) {
        UChar* out = scratch;
        UErrorCode err = U_ZERO_ERROR;
        ucnv_toUnicode(converter_.get(), &out, scratch + std::size(scratch), &in, end, nullptr, false, &err);
        failed_ = U_FAILURE(err) && err != U_BUFFER_OVERFLOW_ERROR;
    }
}

bool Utf8Check::valid() const {
    UErrorCode err = U_ZERO_ERROR;
    return !failed_ && ucnv_toUCountPending(converter_.get(), &err) == 0 && U_SUCCESS(err);
}

bool isUtf8(std::string_view bytes) {
    Utf8Check check;
    check.feed(bytes);
    return check.valid();
}

std::optional<std::string> utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> from(
        ucnv_open(bigEndian ? "UTF-16BE" : "UTF-16LE", &err), &ucnv_close);
    if (U_SUCCESS(err))
        ucnv_setToUCallBack(from.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    std::string out(bytes.size() * 3 / 2 + 4, '\0');
    int32_t n = U_SUCCESS(err)
                    ? ucnv_toAlgorithmic(UCNV_UTF8, from.get(), out.data(), static_cast<int32_t>(out.size()),
                                         bytes.data(), static_cast<int32_t>(bytes.size()), &err)
                    : 0;
    if (U_FAILURE(err))
        return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
}

} // namespace text
