#include "intake/workbook_import.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
#include <utility>

#include "i18n/i18n.h"
#include "i18n/printable.h"
#include "intake/blocks_ahead.h"
#include "intake/repairs.h"
#include "intake/report.h"
#include "sheets/bounds.h"
#include "sheets/workbook_reader.h"
#include "store/platform.h"
#include "text/gbk.h"

namespace roster {
namespace say {
std::string sheet(const std::string& roster, const char* kind, const std::string& name, std::size_t rows) {
    return roster + ": " +
           fill(n_("{kind}, sheet {sheet}: {rows} row", "{kind}, sheet {sheet}: {rows} rows",
                   static_cast<unsigned long>(rows)),
                {{"kind", kind}, {"sheet", printable(name)}, {"rows", std::to_string(rows)}}) +
           "\n";
}
std::string hidden(const std::string& roster, const std::string& name) {
    return roster + ": " +
           fill(_("sheet {sheet} is hidden and was not read; to read it, show it in the spreadsheet program "
                  "or name it: --sheet {sheet}"),
                {{"sheet", printable(name)}}) +
           "\n";
}
std::string noRoster(const std::string& roster, const std::string& name) {
    return roster + ": " +
           fill(_("sheet {sheet} holds no roster (no header row naming the fields) and was skipped"),
                {{"sheet", printable(name)}}) +
           "\n";
}
std::string xlsNote(const std::string& roster) {
    return roster + ": " +
           _("the values of formula cells cannot be read from a .xls file, and the format keeps no checksum "
             "that would show damage; the same workbook saved as .xlsx has neither problem") +
           "\n";
}
const char* notAWorkbook() {
    return _("looks like a zip file but is no workbook this tool reads (.xlsx, .xlsm, .ods); save the sheet "
             "as .xlsx or CSV and import that");
}
const char* allHidden() {
    return _("has no sheet that is not hidden: show the sheet that holds the roster in the spreadsheet "
             "program, or name it with --sheet");
}
} // namespace say

namespace {

// Whether a header row stands among the sheet's first rows.
bool holdsRoster(const std::vector<SheetRow>& head) {
    Rows top;
    for (std::size_t r = 0; r < head.size() && r < kHeaderSearchRows; ++r) {
        std::vector<std::string> cells;
        for (const Cell& cell : head[r].cells) {
            cells.resize(std::max(cells.size(), cell.column + 1));
            cells[cell.column] = text::utf8ToGbk(cell.text).value_or("");
        }
        top.push_back(std::move(cells));
    }
    return hasHeaderRow(top);
}

// The sheets as the reader hands them on, each checked as its rows come: every one chosen;
// without a choice, the visible ones that hold a roster (told by their first rows, held until
// then), the others named as skipped once all are read (or the first one alone checked then
// when none holds one, so that its problems are told), and the hidden ones named as not read.
class SheetsCheck : public SheetStream {
public:
    using HeaderFound = std::function<void(std::size_t sheet, const Layout& layout)>;
    SheetsCheck(const ImportOptions& o, Problems& problems, const EachSheetRow& each, long& rows,
                RepairTally& repairs, FlagWords& flags, intake::ProblemSink& sink, const char* kind,
                std::vector<ColumnChoice> chosen, HeaderFound found = {})
        : o_(o), problems_(problems), each_(each), rows_(rows), repairs_(repairs), flags_(flags), sink_(sink),
          kind_(kind), chosen_(std::move(chosen)), found_(std::move(found)) {}

    void sheet(Sheet header) override {
        endSheet();
        ++sheets_;
        seenAt_ = places.seen.size();
        places.seen.push_back({header.name, header.hidden, false, false, 0});
        if (header.hidden && !header.chosen && o_.sheets.empty())
            sink_.notice(say::hidden(o_.roster, header.name));
        if (!header.chosen)
            return;
        current_ = std::move(header);
        currentAt_ = sheets_;
        reading_ = true;
        head_.clear();
    }
    void row(SheetRow row) override {
        PreparedRow prepared{std::move(row), {}, {}, false, false, {}, {}};
        this->row(prepared);
    }
    void row(PreparedRow& row) {
        if (sheets_ > 0)
            ++sheetRows_;
        if (!reading_ || stopped)
            return;
        if (check_ != nullptr) {
            check_->row(row);
            return;
        }
        head_.push_back(std::move(row.row));
        if (head_.size() == kHeaderSearchRows)
            decide();
    }
    void progress(std::uint64_t done, std::uint64_t total) override {
        fraction_ = total > 0 ? std::min(1.0, static_cast<double>(done) / static_cast<double>(total)) : 0;
    }

    /// Once the reader has handed on every sheet: false when none was checked.
    bool finish() {
        endSheet();
        if (places.places.empty() && first_) { // no sheet holds a roster: the first one's problems
            current_ = std::move(*first_);
            head_ = std::move(firstHead_);
            seenAt_ = firstSeen_;
            currentAt_ = firstAt_;
            startCheck();
            endSheet();
        } else {
            for (const auto& name : skipped_)
                sink_.notice(say::noRoster(o_.roster, name));
        }
        return !places.places.empty();
    }
    bool anySheet() const { return sheets_ > 0; }

    SheetPlaces places;
    bool stopped = false; // `each` said to stop
private:
    // The sheet's first rows are in: checked from here on, or set aside.
    void decide() {
        bool roster = holdsRoster(head_);
        places.seen[seenAt_].roster = roster;
        if (!o_.sheets.empty() || roster) {
            startCheck();
            return;
        }
        skipped_.push_back(current_.name);
        if (!first_) {
            first_ = current_;
            firstSeen_ = seenAt_;
            firstAt_ = currentAt_;
            firstHead_ = std::move(head_);
        }
        head_.clear();
        reading_ = false;
    }
    void startCheck() {
        long key = static_cast<long>(places.places.size()) * SheetPlaces::kRowsPerSheet;
        check_ = std::make_unique<SheetCheck>(
            current_.name, o_.roster, [this](const std::string& at) { return problems_.at(at); }, o_.strict,
            &flags_, [this, key](WorkbookApplicant&& row) { handOn(std::move(row), key); }, chosen_,
            [this, at = currentAt_](const Layout& layout) {
                if (found_)
                    found_(at, layout);
            });
        places.seen[seenAt_].read = true;
        places.places.push_back(check_->place());
        places.sheets.push_back(printable(current_.name));
        reading_ = true;
        for (auto& row : head_)
            check_->row(std::move(row));
        head_.clear();
    }
    void handOn(WorkbookApplicant&& row, long key) {
        if (stopped)
            return;
        ++rows_;
        row.row += key;
        stopped = !each_(row, index_++, fraction_);
    }
    void endSheet() {
        if (reading_ && check_ == nullptr)
            decide();
        if (sheets_ > 0 && sheetRows_ > 0)
            places.seen[seenAt_].rows = static_cast<long>(sheetRows_) - 1;
        sheetRows_ = 0;
        if (check_ != nullptr) {
            check_->finish();
            places.layouts.push_back(check_->layout());
            sink_.notice(say::sheet(o_.roster, kind_, current_.name, check_->rows()));
            repairs_.add(check_->repairs());
            if (!current_.note.empty())
                sink_.notice(o_.roster + ": " + current_.note + "\n");
        }
        check_.reset();
        reading_ = false;
    }

    const ImportOptions& o_;
    Problems& problems_;
    const EachSheetRow& each_;
    long& rows_;
    RepairTally& repairs_;
    FlagWords& flags_;
    intake::ProblemSink& sink_;
    const char* kind_;
    Sheet current_;
    bool reading_ = false;
    std::vector<SheetRow> head_, firstHead_;
    std::optional<Sheet> first_;
    std::vector<std::string> skipped_;
    std::unique_ptr<SheetCheck> check_;
    std::vector<ColumnChoice> chosen_;
    HeaderFound found_;
    std::size_t sheets_ = 0, index_ = 0, seenAt_ = 0, firstSeen_ = 0, sheetRows_ = 0;
    std::size_t currentAt_ = 0, firstAt_ = 0; // the sheet checked, counted as the reader hands them on
    double fraction_ = 0;
};

// What the reader hands on, in its order: a sheet begun, a row of it (with what is made of it
// ahead), or how far the reading has come.
struct SheetEvent {
    enum class Kind { Sheet, Row, Progress } kind = Kind::Row;
    std::size_t sheet = 0; // the sheets begun up to this one
    Sheet header;
    PreparedRow row;
    std::uint64_t done = 0, total = 0;
};

// The headers found, by the sheet they head, for the rows after them to be repaired ahead.
class HeadersFound {
public:
    void add(std::size_t sheet, const Layout& layout) {
        std::lock_guard lock(mutex_);
        layouts_.emplace_back(sheet, std::make_shared<const Layout>(layout));
    }
    std::shared_ptr<const Layout> of(std::size_t sheet) const {
        std::lock_guard lock(mutex_);
        for (const auto& [at, layout] : layouts_)
            if (at == sheet)
                return layout;
        return nullptr;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::size_t, std::shared_ptr<const Layout>>> layouts_;
};

// Rows handed on at a time, and the most a block may hold: its rows and their texts. A block
// closes at whichever comes first, so that a sheet of wide rows is held no more than a narrow one.
constexpr std::size_t kBlockRows = 1024;
constexpr std::size_t kBlockBytes = 1u << 20;

std::size_t bytesOf(const SheetRow& row) {
    std::size_t bytes = sizeof(SheetRow) + 2 * sizeof(std::string) * row.cells.size();
    for (const Cell& c : row.cells)
        bytes += sizeof(Cell) + 2 * c.text.size() + c.formula.size() + c.shown.size();
    return bytes;
}

// Threads that convert and repair rows besides the one that reads the reader's pipe, the one that
// checks the rows, the one that writes the table and the reader itself: none on fewer than five
// cores, where the reading thread converts and repairs.
unsigned sheetHelpers() {
    unsigned cores = store::platform::usableCores();
    return cores < 5 ? 0 : std::min(cores - 4, 4U);
}

// The workbook read on a thread of its own, its rows converted (and repaired once their header
// is known) in blocks on helpers, and handed to the calling thread in the reader's order, where
// they are checked and every problem told as when the rows were taken one by one.
class SheetsAhead : public SheetStream {
public:
    SheetsAhead(bool strict, unsigned helpers)
        : strict_(strict), blocks_([this](std::vector<SheetEvent>& block) { prepare(block); }, helpers,
                                   kBlockRows, kBlockBytes) {}
    ~SheetsAhead() override {
        stop();
        if (reading_.joinable())
            reading_.join();
    }
    SheetsAhead(const SheetsAhead&) = delete;
    SheetsAhead& operator=(const SheetsAhead&) = delete;

    using Read = std::function<bool(SheetStream& out, const std::function<bool()>& stopped)>;
    void start(Read read) {
        reading_ = std::thread([this, read = std::move(read)] {
            try {
                read_ = read(*this, [this] { return stop_.load(); });
            } catch (...) {
                failure_ = std::current_exception(); // given to the calling thread by finish()
            }
            blocks_.end();
        });
    }
    /// Hands every sheet, row and share read to `check`, in order; `stopped` is asked between
    /// them and while none comes, and ends the reading when it says true.
    void handTo(SheetsCheck& check, const std::function<bool()>& stopped) {
        SheetEvent* e = nullptr;
        for (std::size_t n = 0;; ++n) {
            auto got = blocks_.next(e, std::chrono::milliseconds(50));
            if (got == Blocks::Next::End)
                return;
            if ((got == Blocks::Next::NotYet || n % kBlockRows == 0) && stopped()) {
                stop();
                return;
            }
            if (got == Blocks::Next::NotYet)
                continue;
            if (e->kind == SheetEvent::Kind::Sheet)
                check.sheet(std::move(e->header));
            else if (e->kind == SheetEvent::Kind::Row)
                check.row(e->row);
            else
                check.progress(e->done, e->total);
        }
    }
    void stop() {
        stop_ = true;
        blocks_.stop();
    }
    /// Once the reading has ended: whether it read the workbook to its end.
    bool finish() {
        if (reading_.joinable())
            reading_.join();
        if (failure_)
            std::rethrow_exception(std::exchange(failure_, nullptr));
        return read_;
    }
    void found(std::size_t sheet, const Layout& layout) { headers_.add(sheet, layout); }

    void sheet(Sheet header) override {
        SheetEvent& e = blocks_.place();
        e.kind = SheetEvent::Kind::Sheet;
        e.sheet = ++sheets_;
        e.header = std::move(header);
        kept(blocks_.keep(sizeof(SheetEvent)));
    }
    void row(SheetRow row) override { lendRow(row); }
    // The place's cells (those of a row of a block handed back) go to the reader in exchange:
    // made and freed on the reading thread alone, their texts filled again where they stand.
    void lendRow(SheetRow& row) override {
        SheetEvent& e = blocks_.place();
        e.kind = SheetEvent::Kind::Row;
        e.sheet = sheets_;
        std::size_t bytes = bytesOf(row);
        e.row.row.number = row.number;
        std::swap(e.row.row.cells, row.cells);
        e.row.converted = e.row.repaired = false;
        kept(blocks_.keep(bytes));
    }
    void progress(std::uint64_t done, std::uint64_t total) override {
        SheetEvent& e = blocks_.place();
        e.kind = SheetEvent::Kind::Progress;
        e.done = done, e.total = total;
        kept(blocks_.keep(sizeof(SheetEvent)));
    }

private:
    using Blocks = intake::BlocksAhead<SheetEvent>;
    void kept(bool going) {
        if (!going)
            stop_ = true;
    }
    // On any thread: reads only the headers found, and reports nothing.
    void prepare(std::vector<SheetEvent>& block) const {
        std::size_t sheet = 0;
        std::shared_ptr<const Layout> layout;
        for (SheetEvent& e : block) {
            if (e.kind != SheetEvent::Kind::Row)
                continue;
            if (e.sheet != sheet)
                sheet = e.sheet, layout = headers_.of(sheet);
            prepareRow(e.row, layout.get(), strict_);
        }
    }

    bool strict_;
    HeadersFound headers_;
    std::atomic<bool> stop_ = false;
    bool read_ = false;
    std::exception_ptr failure_;
    std::size_t sheets_ = 0;
    Blocks blocks_;
    std::thread reading_;
};

} // namespace

std::optional<WorkbookBytes> workbookBytes(RosterFile& file) {
    if (!file.workbook())
        return std::nullopt;
    std::FILE* in = file.rewound();
    if (auto sealed = in != nullptr ? sealedWorkbookBytes(::fileno(in)) : std::nullopt)
        return sealed;
    // Without memory for a sealed copy: the bytes as read. A byte past the bound is enough for
    // the reader to refuse the file as too large.
    std::string bytes;
    char buffer[1 << 16];
    for (std::size_t n;
         bytes.size() <= bounds::kFileBytes && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
        bytes.append(buffer, n);
    return WorkbookBytes(std::move(bytes));
}

std::string SheetPlaces::placeOf(long key) const {
    return sheetRowPlace(places.at(static_cast<std::size_t>(key / kRowsPerSheet)), key % kRowsPerSheet);
}

std::string SheetPlaces::rowName(long key) const {
    if (places.size() == 1)
        return std::to_string(key % kRowsPerSheet);
    return sheetRowPlace(sheets.at(static_cast<std::size_t>(key / kRowsPerSheet)), key % kRowsPerSheet);
}

std::optional<SheetPlaces> checkWorkbook(const ImportOptions& o, WorkbookBytes bytes, Problems& problems,
                                         const EachSheetRow& each, long& rows, RepairTally& repairs,
                                         FlagWords& flags, intake::ProblemSink& sink, std::string& why,
                                         const std::function<bool()>& stopped,
                                         const std::string& scratchFolder) {
    auto book = asWorkbook(std::move(bytes));
    if (!book) {
        why = say::notAWorkbook();
        return std::nullopt;
    }
    if (book->kind == WorkbookKind::Xls)
        sink.notice(say::xlsNote(o.roster));
    std::vector<ColumnChoice> chosen;
    std::string bad;
    parseColumnChoices(o.columns, chosen, bad);
    SheetsAhead ahead(o.strict, sheetHelpers());
    SheetsCheck check(o, problems, each, rows, repairs, flags, sink, kindName(book->kind), std::move(chosen),
                      [&ahead](std::size_t sheet, const Layout& layout) { ahead.found(sheet, layout); });
    std::string readWhy;
    ahead.start([&](SheetStream& out, const std::function<bool()>& ended) {
        return readSheets(*book, o.sheets, out, readWhy, ended, scratchFolder);
    });
    ahead.handTo(check, [&] { return check.stopped || (stopped && stopped()); });
    bool read = ahead.finish();
    why = readWhy;
    if (check.stopped)
        return check.places;
    if (!read)
        return std::nullopt;
    if (!check.finish()) {
        why = check.anySheet() ? say::allHidden() : _("has no sheet");
        return std::nullopt;
    }
    return check.places;
}

} // namespace roster
