#include "text/text_services.h"

#include <charconv>
#include <cmath>

#include "text/gbk.h"

namespace text {
namespace {

bool isBlankAt(std::string_view s, std::size_t pos, std::size_t len) {
    if (len == 1)
        return s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\r' || s[pos] == '\n';
    return s.substr(pos, 2) == "\xA1\xA1";
}

} // namespace

std::string trimBlanks(std::string_view gbk) {
    std::size_t begin = gbk.size();
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < gbk.size();) {
        std::size_t len = gbkCharLength(gbk, pos);
        if (!isBlankAt(gbk, pos, len)) {
            begin = std::min(begin, pos);
            end = pos + len;
        }
        pos += len;
    }
    return begin < end ? std::string(gbk.substr(begin, end - begin)) : std::string();
}

std::string numberToText(double value) {
    if (value == 0)
        return "0"; // also for -0
    char buf[400];
    bool whole = std::isfinite(value) && std::trunc(value) == value;
    auto res = whole ? std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed)
                     : std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

} // namespace text
