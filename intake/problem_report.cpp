#include "intake/problem_report.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include <sys/stat.h>

#include "i18n/i18n.h"
#include "intake/report.h"

namespace intake {
namespace {

using roster::_;
using roster::fill;

bool endsWith(const std::string& path, std::string_view ending) {
    if (path.size() < ending.size())
        return false;
    return std::equal(ending.begin(), ending.end(), path.end() - static_cast<long>(ending.size()),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

std::vector<std::string> headings() {
    // TRANSLATORS: the columns of a report of problems.
    return {_("place"), _("field"), _("value"), _("kind"), _("message")};
}

std::vector<std::string> rowOf(const Problem& p) {
    return {p.place, p.field, p.value, roster::label(p.severity), p.message};
}

// A field for a spreadsheet program: quoted, and a value it would compute as a formula (=1+1,
// @SUM(A1)) marked as text by a leading apostrophe, which it does not show.
std::string csvField(const std::string& text) {
    std::string out = "\"";
    if (!text.empty() && std::string_view("=+-@").find(text.front()) != std::string_view::npos)
        out += '\'';
    for (char c : text)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string csvRow(const std::vector<std::string>& fields) {
    std::string line;
    for (const std::string& f : fields)
        line += (line.empty() ? "" : ",") + csvField(f);
    return line + "\r\n";
}

} // namespace

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    std::error_code ec;
    auto full = [&](const std::string& p) { return std::filesystem::absolute(p, ec).lexically_normal(); };
    return full(a) == full(b);
}

bool ProblemReport::knownForm(const std::string& path) {
    return endsWith(path, ".xlsx") || endsWith(path, ".csv");
}

ProblemReport::ProblemReport(const std::string& path, const std::vector<std::string>& keepOff,
                             const store::platform::FileOwner& like) {
    if (!knownForm(path)) {
        error_ = _("a report is written as .xlsx or .csv: name the file so");
        return;
    }
    for (const std::string& other : keepOff)
        if (!other.empty() && sameFile(path, other)) {
            error_ = fill(_("is {file} itself; name another file for the report"), {{"file", other}});
            return;
        }
    if (endsWith(path, ".xlsx")) {
        std::vector<roster::XlsxColumn> columns;
        for (const std::string& h : headings())
            columns.push_back({h, h == headings().back() ? 80.0 : 20.0, false});
        book_ = std::make_unique<roster::XlsxWriter>(path, _("Problems"), columns);
        book_->readableAs(like);
        error_ = book_->error();
        return;
    }
    file_ = std::make_unique<roster::AtomicFile>(path);
    file_->readableAs(like);
    if (!file_->ready()) {
        error_ = file_->error();
        return;
    }
    csv_ = std::fopen(file_->scratchPath().c_str(), "wb");
    if (csv_ == nullptr) {
        fail(roster::because(_("cannot be created"), errno));
        return;
    }
    std::fputs("\xEF\xBB\xBF", csv_);
    std::fputs(csvRow(headings()).c_str(), csv_);
}

ProblemReport::~ProblemReport() {
    if (csv_ != nullptr)
        std::fclose(csv_);
}

void ProblemReport::fail(const std::string& reason) {
    if (error_.empty())
        error_ = reason;
}

void ProblemReport::add(const Problem& p) {
    if (!ready())
        return;
    std::vector<std::string> row = rowOf(p);
    if (book_ && !book_->addRow({row.begin(), row.end()}))
        fail(book_->error());
    if (csv_ != nullptr && std::fputs(csvRow(row).c_str(), csv_) < 0)
        fail(roster::because(_("cannot be written"), errno));
}

bool ProblemReport::commit() {
    if (book_ && ready() && !book_->commit())
        fail(book_->error());
    if (csv_ != nullptr) {
        bool written = std::ferror(csv_) == 0;
        int err = errno;
        if (std::fclose(csv_) != 0 || !written)
            fail(roster::because(_("cannot be written"), written ? errno : err));
        csv_ = nullptr;
        if (ready() && !file_->commit())
            fail(file_->error());
    }
    return ready();
}

} // namespace intake
