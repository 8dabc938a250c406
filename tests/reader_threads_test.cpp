// The workbook reader parses an .xlsx's shared strings on a thread of their own while the sheet
// is read, and unpacks each part ahead on another. Held to the single-threaded reader: the same
// rows whatever the order of the strings, on one core and on all; a failure of the strings or a
// damaged part after rows were handed on refuses the workbook whole, with the reason it gave
// before; a reader stopped half-way leaves no thread behind.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "sheets/sandbox.h"
#include "sheets/workbook_reader.h"
#include "sheets/zip_check.h"
#include "store/platform.h"
#include "tests/support/import_run.h"
#include "tests/support/stored_zip.h"
#include "tests/support/test_support.h"

using namespace testing_support;

namespace {

// Text that deflate packs to about a third, varied enough that no two pieces are alike.
std::string partText(std::size_t bytes) {
    std::string text;
    for (std::size_t i = 0; text.size() < bytes; ++i)
        text += "<row r=\"" + std::to_string(i) + "\"><c><v>" + std::to_string(i * 7919 % 100'003) +
                "</v></c></row>";
    text.resize(bytes);
    return text;
}

struct OnePart {
    std::string zip;
    roster::ZipPart part;
};

OnePart onePart(const std::string& content, bool deflate) {
    OnePart p{zipOf({{"a.xml", content}}, deflate), {}};
    auto parts = roster::zipDirectory(p.zip);
    EXPECT_TRUE(parts && parts->size() == 1);
    if (parts && !parts->empty())
        p.part = parts->front();
    return p;
}

// A part unpacked ahead comes piece by piece as it is, many more pieces than wait at once,
// stored or deflated; a part whose checksum or packed bytes are damaged is found so once read;
// a reader that stops half-way or is left before the end returns at once.
TEST(PartAhead, PiecesComeInOrderAndADamagedPartIsFoundAtItsEnd) {
    const std::string content = partText(3 << 20);
    for (bool deflate : {false, true}) {
        SCOPED_TRACE(deflate ? "deflated" : "stored");
        OnePart p = onePart(content, deflate);
        std::string got;
        std::size_t pieces = 0;
        roster::PartAhead sound(p.zip, p.part);
        for (auto piece = sound.next(); !piece.empty(); piece = sound.next())
            got += piece, ++pieces;
        EXPECT_TRUE(got == content) << got.size() << " bytes of " << content.size();
        EXPECT_GT(pieces, 8u);
        EXPECT_TRUE(sound.intact());

        roster::ZipPart otherCrc = p.part;
        otherCrc.crc ^= 1;
        EXPECT_FALSE(roster::unpackAhead(p.zip, otherCrc, [](std::string_view) { return true; }));
        std::string broken = p.zip;
        broken[p.part.data + p.part.packed / 2] ^= 0x55;
        EXPECT_FALSE(roster::unpackAhead(broken, p.part, [](std::string_view) { return true; }));

        std::size_t taken = 0;
        EXPECT_FALSE(roster::unpackAhead(p.zip, p.part, [&](std::string_view) { return ++taken < 2; }));
        EXPECT_EQ(taken, 2u);
        roster::PartAhead left(p.zip, p.part);
        EXPECT_FALSE(left.next().empty());
    }
}

// An applicant's row whose texts are all shared strings: name, number, 是/否 and remark; the score
// a number.
struct Row {
    std::string name, id;
};

std::vector<Row> applicants(int count) {
    std::vector<Row> rows;
    std::istringstream lines(soundRows(count));
    std::string line;
    for (int n = 0; std::getline(lines, line); ++n)
        rows.push_back({"考生" + std::to_string(n), line.substr(line.find(',') + 1, 18)});
    return rows;
}

// The archive with the checksum its directory keeps for `name` changed.
std::string withOtherChecksum(std::string zip, const std::string& name) {
    for (std::size_t at = zip.find("PK\1\2"); at != std::string::npos; at = zip.find("PK\1\2", at + 1)) {
        std::size_t length =
            static_cast<unsigned char>(zip[at + 28]) | static_cast<unsigned char>(zip[at + 29]) << 8;
        if (zip.compare(at + 46, length, name) == 0)
            zip[at + 16] ^= 1;
    }
    return zip;
}

// How a roster's shared strings go wrong after the rows that name the first of them.
enum class Fault { None, StringsMalformed, StringsMalformedPastTheLastUsed, StringsChecksum, SheetChecksum };

// The parts of an .xlsx of these applicants, its shared strings in the order the sheet first uses
// them or the reverse. With a fault, a last row names a string past all of them: the sheet's
// reader waits for it until the strings end.
std::string sharedRoster(const std::vector<Row>& rows, bool reversed, Fault fault = Fault::None) {
    std::vector<std::string> order = {"姓名", "身份证号码", "笔试成绩", "是否进面试", "其他事项"};
    std::map<std::string, std::size_t> ids;
    auto id = [&](const std::string& s) {
        auto [at, added] = ids.try_emplace(s, order.size());
        if (added)
            order.push_back(s);
        return at->second;
    };
    for (const auto& s : order)
        ids.try_emplace(s, ids.size());
    std::vector<std::vector<std::size_t>> named;
    named.push_back({0, 1, 2, 3, 4});
    for (const auto& r : rows)
        named.push_back({id(r.name), id(r.id), SIZE_MAX, id("是"), id("无")});
    auto index = [&](std::size_t i) { return reversed ? order.size() - 1 - i : i; };
    std::string xml;
    for (std::size_t r = 0; r < named.size(); ++r) {
        std::string n = std::to_string(r + 1);
        xml += "<row r=\"" + n + "\">";
        for (std::size_t c = 0; c < 5; ++c) {
            std::string ref = std::string(1, static_cast<char>('A' + c)) + n;
            xml += named[r][c] == SIZE_MAX
                       ? "<c r=\"" + ref + "\"><v>60</v></c>"
                       : "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(index(named[r][c])) + "</v></c>";
        }
        xml += "</row>";
    }
    if (fault != Fault::None && fault != Fault::StringsMalformedPastTheLastUsed)
        xml += "<row r=\"" + std::to_string(named.size() + 1) + "\"><c t=\"s\"><v>999999999</v></c></row>";
    std::vector<std::string> listed(order.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        listed[index(i)] = order[i];
    std::string strings;
    for (std::size_t i = 0; i < listed.size(); ++i)
        strings += (fault == Fault::StringsMalformed && i == listed.size() / 2 ? "<si a=b>" : "<si>") +
                   std::string("<t>") + listed[i] + "</t></si>";
    if (fault == Fault::StringsMalformedPastTheLastUsed) { // long after: the sheet may end first
        for (int i = 0; i < 600'000; ++i)
            strings += "<si><t>" + std::to_string(i) + "</t></si>";
        strings += "<si a=b><t>unused</t></si>";
    }
    auto zip = zipOf(xlsxParts(xml, strings), true);
    if (fault == Fault::StringsChecksum || fault == Fault::SheetChecksum)
        zip = withOtherChecksum(zip, fault == Fault::StringsChecksum ? "xl/sharedStrings.xml"
                                                                     : "xl/worksheets/sheet1.xml");
    return zip;
}

// The applicants as the table holds them, by number.
std::map<std::string, std::string> stored(const std::string& table) {
    std::map<std::string, std::string> names;
    for (const auto& a : readApplicants(table))
        names[a.idNumber] = a.name;
    return names;
}

// The same applicants imported from a workbook whose strings come in the order of use and from
// one whose strings come in the reverse order (the sheet's first cell names the last of them),
// on one core and on all: every one of them, with their names, each time.
TEST(ReaderThreads, TheSameRowsWhateverTheOrderOfTheStringsOnOneCoreAndOnAll) {
    const auto rows = applicants(30'000);
    std::map<std::string, std::string> expected;
    for (const auto& r : rows)
        expected[r.id] = gbk(r.name.c_str());
    TempDir dir;
    for (bool reversed : {false, true}) {
        writeBytes(dir.file("r.xlsx"), sharedRoster(rows, reversed));
        for (bool oneCore : {true, false}) {
            SCOPED_TRACE(std::string(reversed ? "strings reversed" : "strings in order of use") +
                         (oneCore ? ", one core" : ", all cores"));
            std::filesystem::remove(dir.file("t.edb"));
            Outcome taken;
            {
                std::optional<OnOneCore> restricted;
                if (oneCore)
                    restricted.emplace();
                taken = runImport(dir.file("r.xlsx"), dir.file("t.edb"));
            }
            ASSERT_EQ(taken.code, 0) << taken.err;
            EXPECT_TRUE(stored(dir.file("t.edb")) == expected);
        }
    }
}

// Counts what reaches the parent before the child's end.
class Counted : public roster::SheetStream {
public:
    void sheet(roster::Sheet) override {}
    void row(roster::SheetRow) override { ++rows; }
    std::size_t rows = 0;
};

// A workbook whose strings fail to parse half-way, or whose strings or sheet are damaged, found
// only once the rows before were handed on: refused with the reason the reader gave when it read
// the strings first (the same as for a sheet that names none of them), and no table is made.
TEST(ReaderThreads, AFailureAfterRowsWereHandedOnRefusesTheWorkbookWhole) {
    const auto rows = applicants(10'000);
    const std::string malformedStrings = [&] {
        auto book = roster::asWorkbook(sharedRoster({}, false, Fault::StringsMalformed));
        std::vector<roster::Sheet> sheets;
        std::string error;
        EXPECT_FALSE(roster::readSheetsHere(*book, {}, sheets, error));
        return error;
    }();
    EXPECT_NE(malformedStrings.find("cannot be read as .xlsx ("), std::string::npos) << malformedStrings;
    struct Case {
        const char* name;
        Fault fault;
        std::string reason;
    } cases[] = {
        {"strings malformed half-way", Fault::StringsMalformed, malformedStrings},
        {"strings malformed past the last one used", Fault::StringsMalformedPastTheLastUsed,
         malformedStrings},
        {"strings damaged", Fault::StringsChecksum, "xl/sharedStrings.xml does not match the checksum"},
        {"sheet damaged", Fault::SheetChecksum, "xl/worksheets/sheet1.xml does not match the checksum"},
    };
    TempDir dir;
    for (const auto& c : cases)
        for (bool oneCore : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (oneCore ? ", one core" : ", all cores"));
            std::optional<OnOneCore> restricted;
            if (oneCore)
                restricted.emplace();
            std::string bytes = sharedRoster(rows, false, c.fault);
            Counted counted;
            std::string error;
            roster::ApartCall call{FAKE_SHEET_READER, "xlsx", {"33554432"}, bytes};
            EXPECT_FALSE(roster::readApart(call, {}, {}, counted, error));
            EXPECT_GT(counted.rows, 1000u) << "rows handed on before the failure";
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;

            writeBytes(dir.file("r.xlsx"), bytes);
            Outcome refused = runImport(dir.file("r.xlsx"), dir.file("t.edb"));
            EXPECT_EQ(refused.code, 1);
            EXPECT_NE(refused.err.find(c.reason), std::string::npos) << refused.err;
            EXPECT_FALSE(store::platform::fileExists(dir.file("t.edb")));
        }
}

// This process's children, by what /proc says of each process's parent.
std::vector<pid_t> children() {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
            continue;
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char state = 0;
        pid_t parent = 0;
        if (rest >> state >> parent && parent == ::getpid())
            found.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    }
    return found;
}

std::size_t threadsOf(pid_t pid) {
    std::error_code ec;
    auto tasks = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
    return ec ? 0 : static_cast<std::size_t>(std::distance(tasks, std::filesystem::directory_iterator()));
}

// The parent stops reading while the reader's threads run: the child is killed with all its
// threads, and nothing of it is left.
TEST(ReaderThreads, AReaderStoppedHalfWayLeavesNoThreadBehind) {
    std::string bytes = sharedRoster(applicants(150'000), true);
    pid_t child = 0;
    std::size_t threads = 0;
    auto stop = [&] {
        for (pid_t pid : children())
            threads = std::max(threads, threadsOf(child = pid));
        return threads > 1;
    };
    Counted counted;
    std::string error;
    roster::ApartCall call{FAKE_SHEET_READER, "xlsx", {"33554432"}, bytes};
    EXPECT_FALSE(roster::readApart(call, {}, stop, counted, error));
    EXPECT_NE(error.find("reading it was stopped"), std::string::npos) << error;
    ASSERT_NE(child, 0);
    EXPECT_GT(threads, 1u) << "the reader was stopped while its threads ran";
    EXPECT_EQ(::kill(child, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_TRUE(children().empty());
}

} // namespace
