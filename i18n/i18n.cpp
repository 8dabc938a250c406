#include "i18n/i18n.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <libintl.h>

namespace roster {
namespace {

std::string catalogueFolder() {
    if (const char* dir = std::getenv("APPLICANT_LOCALEDIR"); dir != nullptr && *dir != '\0')
        return dir;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        auto beside = exe.parent_path() / APPLICANT_LOCALEDIR_FROM_BINDIR;
        if (std::filesystem::is_directory(beside, ec))
            return beside.lexically_normal().string();
    }
    return {};
}

// gettext reads LANGUAGE before the locale, so a Chinese locale other than zh_CN is pointed
// at the zh_CN catalogue there, unless the user asked for some other language first.
void preferSimplifiedChinese() {
    const char* messages = std::setlocale(LC_MESSAGES, nullptr);
    if (messages == nullptr || catalogueLanguage(messages).empty())
        return;
    const char* asked = std::getenv("LANGUAGE");
    std::string_view language = asked != nullptr ? asked : "";
    std::string_view first = language.substr(0, language.find(':'));
    if (first.empty() || !catalogueLanguage(first).empty())
        setenv("LANGUAGE", "zh_CN", 1);
}

} // namespace

std::string catalogueLanguage(std::string_view locale) {
    bool chinese = locale.starts_with("zh") && (locale.size() == 2 || locale[2] == '_' || locale[2] == '.');
    return chinese ? "zh_CN" : "";
}

void startMessages() {
    std::setlocale(LC_ALL, "");
    // Numbers are read from and written into files (CSV, a workbook's XML, the table), whose
    // formats always write a decimal point: a locale that writes a comma must not turn 78.5 into
    // 78 or a column width into XML no spreadsheet program reads.
    std::setlocale(LC_NUMERIC, "C");
    preferSimplifiedChinese();
    if (auto folder = catalogueFolder(); !folder.empty())
        bindtextdomain(kTextDomain, folder.c_str());
    bind_textdomain_codeset(kTextDomain, "UTF-8");
    textdomain(kTextDomain);
}

const char* _(const char* msgid) {
    return dgettext(kTextDomain, msgid);
}

const char* n_(const char* one, const char* many, unsigned long n) {
    return dngettext(kTextDomain, one, many, n);
}

std::string fill(std::string_view pattern, std::initializer_list<Fill> values) {
    std::string out;
    out.reserve(pattern.size() + 32);
    for (std::size_t pos = 0; pos < pattern.size();) {
        std::size_t open = pattern.find('{', pos), close = pattern.find('}', open);
        if (open == std::string_view::npos || close == std::string_view::npos) {
            out += pattern.substr(pos);
            break;
        }
        out += pattern.substr(pos, open - pos);
        std::string_view name = pattern.substr(open + 1, close - open - 1);
        const Fill* value = nullptr;
        for (const auto& v : values)
            if (v.first == name)
                value = &v;
        out += value != nullptr ? std::string_view(value->second) : pattern.substr(open, close - open + 1);
        pos = close + 1;
    }
    return out;
}

} // namespace roster
