#include "roster/terminal.h"

#include <csignal>
#include <cstdio>
#include <ostream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "i18n/i18n.h"
#include "intake/report.h"
#include "intake/roster_file.h"
#include "roster/commands.h"

namespace roster {
namespace {

// A step of unknown length is redrawn when this long has passed or this much more is done
// (bytes of a pipe, rows of a workbook), whichever comes first.
constexpr auto kStepRedraw = std::chrono::milliseconds(100);
constexpr long long kStepBytes = 1000000, kStepRows = 10000;

// The roster's own stop flag, which a pipe being copied also watches.
void onStopSignal(int) {
    requestStop();
}

// A report is no more readable than the roster it is about; of a pipe, only its writer reads it.
store::platform::FileOwner readersOf(const std::string& roster) {
    struct stat st {};
    if (::stat(roster.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {0600, static_cast<unsigned>(::geteuid()), static_cast<unsigned>(::getegid())};
    return {st.st_mode, st.st_uid, st.st_gid};
}

// A place as it reads after the roster's name: "roster.csv:7" as "7", "t.edb: record 5" as
// "record 5"; a place elsewhere as it is.
std::string within(const std::string& place, const std::string& roster) {
    if (!place.starts_with(roster + ":"))
        return place;
    std::size_t at = place.find_first_not_of(' ', roster.size() + 1);
    return at == std::string::npos ? place : place.substr(at);
}

std::string megabytes(long long bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
    return text;
}

} // namespace

Progress::Progress(std::ostream& err, const char* what)
    : err_(err), what_(what), on_(isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() {
    clear();
}

void Progress::progress(double fraction, long rows) {
    int percent = static_cast<int>(fraction * 100);
    if (!on_ || percent == shown_)
        return;
    if (stepShown_)
        clear();
    shown_ = percent;
    int bar = percent / 4;
    err_ << "\r" << what_ << " [" << std::string(static_cast<std::size_t>(bar), '#')
         << std::string(static_cast<std::size_t>(25 - bar), ' ') << "] " << percent << "% " << rows
         << std::flush;
}

void Progress::step(intake::Step step, long long done) {
    auto now = std::chrono::steady_clock::now();
    long long more = step == intake::Step::Copying ? kStepBytes : kStepRows;
    if (!on_ || (stepShown_ && now - lastStep_ < kStepRedraw && done < stepDone_ + more))
        return;
    lastStep_ = now;
    stepDone_ = done;
    stepShown_ = true;
    std::string line =
        step == intake::Step::Copying
            ? fill(_("{what}: {size} MB read from the pipe"), {{"what", what_}, {"size", megabytes(done)}})
            : fill(_("{what}: {rows} rows read from the workbook"),
                   {{"what", what_}, {"rows", std::to_string(done)}});
    err_ << "\r\033[K" << line << std::flush;
}

void Progress::clear() {
    if (on_ && (shown_ >= 0 || stepShown_))
        err_ << "\r\033[K" << std::flush;
    shown_ = -1;
    stepShown_ = false;
}

void PrintedProblems::problem(const intake::Problem& p) {
    if (report_ != nullptr)
        report_->add(p);
    if (!details_)
        return kinds_.add(p);
    progress_.clear();
    err_ << p.place << ": " << label(p.severity) << ": " << p.message << "\n";
}

void PrintedProblems::notice(const std::string& line) {
    progress_.clear();
    err_ << line;
}

// One kind: a few problems each as it is; more under the roster's name with their count and
// first places.
std::string PrintedProblems::groupLine(const intake::ProblemGroup& g) const {
    if (g.count <= intake::ProblemGroups::kToldEach) {
        std::string lines;
        for (std::size_t i = 0; i < g.places.size(); ++i)
            lines += (i > 0 ? "\n" : "") + g.places[i] + ": " + label(g.severity) + ": " + g.messages[i];
        return lines;
    }
    std::string places;
    for (const std::string& place : g.places)
        places += (places.empty() ? "" : ", ") + within(place, roster_);
    if (static_cast<std::size_t>(g.count) > g.places.size())
        places += ", …";
    // TRANSLATORS: after a message that stands for several problems of one kind.
    return roster_ + ": " + label(g.severity) + ": " + g.message +
           fill(n_(" ({count} time: {places})", " ({count} times: {places})",
                   static_cast<unsigned long>(g.count)),
                {{"count", std::to_string(g.count)}, {"places", places}});
}

void PrintedProblems::finish() {
    if (details_)
        return;
    progress_.clear();
    bool cut = false;
    for (const intake::ProblemGroup& g : kinds_.groups()) {
        err_ << groupLine(g) << "\n";
        cut = cut || static_cast<std::size_t>(g.count) > g.places.size();
    }
    if (cut)
        err_ << roster_ << ": "
             << _("--details prints every problem on its own line; --report FILE.xlsx writes them all to a "
                  "sheet")
             << "\n";
}

Terminal::Terminal(std::ostream& err, const char* what, const std::string& roster, const Output& output,
                   const std::string& table)
    : err(err), reportPath(output.report),
      report(output.report.empty()
                 ? nullptr
                 : std::make_unique<intake::ProblemReport>(
                       output.report, std::vector<std::string>{roster, table}, readersOf(roster))),
      progress(err, what), problems(err, progress, roster, output.details, report.get()) {
    if (!ready())
        err << errorLine(reportPath, fill(_("{problem}; nothing was read"), {{"problem", report->error()}}));
}

bool Terminal::finish() {
    progress.clear();
    problems.finish();
    if (!report || report->commit())
        return true;
    err << errorLine(reportPath, fill(_("{problem}; no report was written"), {{"problem", report->error()}}));
    return false;
}

bool SignalStop::requested() const {
    return stopRequested();
}

void stopImportsOnSignals() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
}

} // namespace roster
