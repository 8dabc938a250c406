// The CSV reader on bytes: which records come out, on which lines, and which parse errors,
// on which lines, for every kind of line end, quoting and damage an office's file can have.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sheets/csv_reader.h"

namespace {

// One record as "LINE:field|field", a parse error as "LINE:!message".
std::vector<std::string> readAll(const std::string& bytes) {
    std::FILE* in = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    std::vector<std::string> out;
    {
        roster::CsvReader reader(in);
        roster::CsvRecord r;
        while (reader.next(r)) {
            std::string s = std::to_string(r.line) + ":";
            if (!r.error.empty())
                s += "!" + r.error;
            for (std::size_t i = 0; i < r.fields.size(); ++i)
                s += (i ? "|" : "") + r.fields[i];
            out.push_back(s);
        }
        EXPECT_FALSE(reader.readFailed());
    }
    std::fclose(in);
    return out;
}

const std::string kStray =
    "!a quote stands where none may (inside an unquoted field, or after a closing quote)";
const std::string kUnclosed = "!a quote opened here is never closed";

struct CsvCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> records;
};

class CsvReaderCases : public testing::TestWithParam<CsvCase> {};

TEST_P(CsvReaderCases, GiveRecordsOrErrorsWithTheirLines) {
    EXPECT_EQ(readAll(GetParam().bytes), GetParam().records);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CsvReaderCases,
    testing::Values(
        CsvCase{"lf", "a,b\nc,d\n", {"1:a|b", "2:c|d"}},
        CsvCase{"crlf", "a,b\r\nc,d\r\n", {"1:a|b", "2:c|d"}},
        CsvCase{"cr_only", "a,b\rc,d\r", {"1:a|b", "2:c|d"}},
        CsvCase{"no_final_line_end", "a,b\nc,d", {"1:a|b", "2:c|d"}},
        CsvCase{"blank_lines_are_skipped_but_counted", "a\n\n\r\n\nb\n", {"1:a", "5:b"}},
        CsvCase{"quoted_newlines_shift_the_next_line", "\"x\ny\",\"1\r\n2\"\nz\n", {"1:x\ny|1\r\n2", "4:z"}},
        CsvCase{"quoted_comma_and_doubled_quote", "\"a,b\",\"say \"\"hi\"\"\"\n", {"1:a,b|say \"hi\""}},
        CsvCase{"bom_is_skipped",
                "\xEF\xBB\xBF"
                "a,b\nc\n",
                {"1:a|b", "2:c"}},
        CsvCase{"bom_only_at_the_start",
                "a\n\xEF\xBB\xBF"
                "b\n",
                {"1:a", "2:\xEF\xBB\xBF"
                        "b"}},
        CsvCase{"unclosed_quote_at_the_end", "a,b\nc,\"d\ne\n", {"1:a|b", "2:" + kUnclosed}},
        CsvCase{"unclosed_quote_after_quoted_newline", "a\n\"x\ny\",\"open\n", {"1:a", "3:" + kUnclosed}},
        CsvCase{"stray_quote_mid_file_and_the_rows_after", "a\nb\"c,d\ne\n", {"1:a", "2:" + kStray, "3:e"}},
        CsvCase{"text_after_a_closing_quote", "\"a\"b,c\r\nd\r\n", {"1:" + kStray, "2:d"}},
        CsvCase{"stray_quote_in_a_cr_only_file", "a\rb\"\rc\r", {"1:a", "2:" + kStray, "3:c"}},
        CsvCase{"empty_input", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CsvReader, FieldLongerThanTheLimitIsAnErrorAndReadingGoesOn) {
    for (std::size_t extra : {std::size_t{1}, std::size_t{100000}}) {
        std::string bytes = "a\n" + std::string(roster::kMaxFieldBytes + extra, 'x') + ",y\nb\n";
        auto records = readAll(bytes);
        ASSERT_EQ(records.size(), 3u) << "with " << extra << " bytes too many";
        EXPECT_EQ(records[1], "2:!a field is longer than 64 KiB");
        EXPECT_EQ(records[2], "3:b");
    }
}

TEST(CsvReader, FieldAtTheLimitIsRead) {
    std::string field(roster::kMaxFieldBytes, 'x');
    EXPECT_EQ(readAll(field + "\n"), (std::vector<std::string>{"1:" + field}));
}

// Every part of a record, formula-text marks included, one line per record.
std::string shown(const roster::CsvRecord& r) {
    std::string s = std::to_string(r.line) + ":" + r.error + ":";
    for (const auto& f : r.fields)
        s += f + "|";
    for (std::size_t m : r.formulaText)
        s += "=" + std::to_string(m);
    return s;
}

// A caller that hands its records back (reading block after block into the same records) gets
// what fresh records get: the reader fills them again in its own order, and nothing of what a
// record held before, wider rows, ="…" marks or an error, stays in it.
TEST(CsvReader, RecordsHandedBackHoldNothingOfBefore) {
    std::string bytes;
    for (int i = 0; i < 3000; ++i) // many times the piece read at once, so that records come back
        bytes += i % 7 == 0    ? "a,=\"0012\",c,d,e,f\n"
                 : i % 11 == 0 ? "x\"y,z\n"
                 : i % 5 == 0  ? "p\n"
                               : "q,r\n";
    auto read = [&](std::size_t kept) {
        std::FILE* in = fmemopen(bytes.data(), bytes.size(), "rb");
        std::vector<std::string> out;
        {
            roster::CsvReader reader(in);
            std::vector<roster::CsvRecord> block(kept == 0 ? 1 : kept);
            for (std::size_t n = 0;; ++n) {
                roster::CsvRecord fresh;
                roster::CsvRecord& r = kept == 0 ? fresh : block[n % kept];
                if (!reader.next(r))
                    break;
                out.push_back(shown(r));
            }
        }
        std::fclose(in);
        return out;
    };
    const std::vector<std::string> fresh = read(0);
    ASSERT_EQ(fresh.size(), 3000U);
    for (std::size_t kept : {1U, 3U, 100U})
        EXPECT_EQ(read(kept), fresh) << kept << " records handed back in turn";
}

} // namespace
