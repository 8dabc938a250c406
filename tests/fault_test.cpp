// First-start seeding under I/O faults: every single file operation of the seeding fails in
// turn (SQLite's through a faulty VFS, the publishing steps through interposed calls), and a
// real, small filesystem runs full. Afterwards there is never a half table, no leftover is
// taken for the table, lookups find nothing, and the next start seeds all 41 rows.

#include <gtest/gtest.h>

#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

#include "applicants/applicant_table.h"
#include "query/query_handlers.h"
#include "store/platform.h"
#include "tests/faults/faulty_vfs.h"
#include "tests/support/fake_controls.h"
#include "tests/support/test_support.h"

using namespace testing_support;
using store::RecordStore;

namespace {

std::string firstSeedId() {
    return applicants::seedApplicants()[0].idNumber;
}

// What a start after a failed (or not failed) one must find in `dir`.
void expectSoundAfterwards(const TempDir& dir, RecordStore& failedStart, bool seeded) {
    std::string path = dir.file(applicants::kTableFile);
    if (seeded) {
        EXPECT_EQ(readAllRecords(failedStart), applicants::seedRecords());
    } else {
        EXPECT_FALSE(failedStart.isOpen());
        FakeControls controls(firstSeedId());
        query::QueryHandlers(failedStart, controls).lookUpApplicant();
        EXPECT_EQ(controls.results(), std::vector<std::string>(5)) << "lookups find nothing";
    }
    if (store::platform::fileExists(path)) {
        RecordStore reader;
        ASSERT_TRUE(applicants::openApplicantTable(reader, path));
        EXPECT_EQ(readAllRecords(reader), applicants::seedRecords()) << "a published table is complete";
    }
    RecordStore next;
    ASSERT_TRUE(applicants::openOrSeed(next, path)) << "the next start works";
    EXPECT_EQ(readAllRecords(next), applicants::seedRecords());
    EXPECT_EQ(dir.entries(), (std::set<std::string>{applicants::kTableFile}))
        << "no leftovers after the next start";
}

struct FaultKind {
    const char* name;
    faults::Failure failure;
};

class SeedingUnderIoFaults : public testing::TestWithParam<FaultKind> {
protected:
    static void SetUpTestSuite() { faults::install(); }
    void TearDown() override { faults::failAt(0, faults::Failure::IoError); }
};

TEST_P(SeedingUnderIoFaults, EveryOperationFailsInTurn) {
    int tried = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE("failing operation " + std::to_string(n));
        TempDir dir;
        RecordStore store;
        faults::failAt(n, GetParam().failure);
        bool seeded = applicants::createAndSeedTable(store, dir.file(applicants::kTableFile));
        bool hit = faults::failed();
        faults::failAt(0, GetParam().failure);
        expectSoundAfterwards(dir, store, seeded);
        if (!hit)
            break; // the seeding ran out of operations before reaching n
        ++tried;
    }
    std::cout << GetParam().name << ": " << tried << " fault points tried\n";
    EXPECT_GT(tried, 10);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SeedingUnderIoFaults,
                         testing::Values(FaultKind{"io_error", faults::Failure::IoError},
                                         FaultKind{"disk_full", faults::Failure::DiskFull}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SeedingOnAFullFilesystem, RealEnospcLeavesNothingHalfDone) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small filesystem needs root";
    int failures = 0, successes = 0;
    for (int kib = 4; kib <= 48; kib += 4) {
        SCOPED_TRACE(std::to_string(kib) + " KiB");
        TempDir dir;
        SmallFilesystem fs(dir.path(), kib);
        if (!fs.mounted())
            GTEST_SKIP() << "cannot mount tmpfs here";
        RecordStore store;
        bool seeded = applicants::createAndSeedTable(store, dir.file(applicants::kTableFile));
        (seeded ? successes : failures)++;
        if (seeded) {
            EXPECT_EQ(readAllRecords(store), applicants::seedRecords());
            EXPECT_EQ(dir.entries(), (std::set<std::string>{applicants::kTableFile}));
        } else {
            EXPECT_FALSE(store.isOpen());
            EXPECT_TRUE(dir.entries().empty()) << "nothing is left on the full filesystem";
        }
    }
    std::cout << "small filesystems: seeding failed on " << failures << ", succeeded on " << successes
              << "\n";
    EXPECT_GT(failures, 0);
    EXPECT_GT(successes, 0);
}

} // namespace
