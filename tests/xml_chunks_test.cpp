// A part read in chunks on several threads reads as it does on one: the same events, the same
// refusal on the same line, the same cells and the same reasons for a sheet, wherever the part
// was cut and however many workers parsed it, also where a chunk cannot be read apart (cut in a
// comment, a row without its number, a row that closes the sheet) and is read again in order.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sheets/xlsx_results.h"
#include "sheets/xml_chunks.h"
#include "sheets/xml_stream.h"
#include "tests/support/stored_zip.h"

namespace {

using Lines = std::vector<std::string>;

// Each event as a line; a chunk's handler keeps its own, which the document's takes over.
class Recording : public roster::XmlEvents, public roster::ChunkedHandler {
public:
    void attribute(const orcus::sax::parser_attribute& a) override {
        lines.push_back("@" + std::string(a.name) + "=" + std::string(a.value));
    }
    void start_element(const orcus::sax::parser_element& e) override {
        lines.push_back("<" + std::string(e.ns) + "|" + std::string(e.name));
    }
    void end_element(const orcus::sax::parser_element& e) override {
        lines.push_back("/" + std::string(e.ns) + "|" + std::string(e.name));
    }
    void characters(std::string_view s, bool) override {
        if (!lines.empty() && lines.back().starts_with("'"))
            lines.back() += s;
        else
            lines.push_back("'" + std::string(s));
    }
    roster::XmlEvents& events() override { return *this; }
    std::unique_ptr<roster::ChunkedHandler> forChunk() override { return std::make_unique<Recording>(); }
    bool standsAlone() const override { return true; }
    bool atChunkStart() const override { return true; }
    void takeOver(roster::ChunkedHandler& chunk) override {
        for (auto& line : static_cast<Recording&>(chunk).lines)
            if (line.starts_with("'"))
                characters(std::string_view(line).substr(1), true);
            else
                lines.push_back(line);
        ++takenOver;
    }
    Lines lines;
    int takenOver = 0;
};

struct Read {
    Lines events;
    std::size_t bytes = 0; // told as the chunks were taken
    int takenOver = 0;
};

// `xml` fed in pieces of `piece` bytes, in chunks of about `chunk` bytes on `workers` workers.
Read readInChunks(const std::string& xml, std::size_t piece, std::size_t chunk, unsigned workers) {
    Recording r;
    Read read;
    try {
        roster::XmlStream stream(r);
        std::size_t at = 0;
        auto next = [&] {
            std::string_view p = std::string_view(xml).substr(std::min(at, xml.size()), piece);
            at += p.size();
            return p;
        };
        roster::feedInChunks(stream, r, next, [&](std::size_t n) { read.bytes += n; },
                             {"row", chunk, workers});
        stream.finish();
        read.events = r.lines;
    } catch (const std::runtime_error& e) {
        read.events = {std::string("refused: ") + e.what()};
    }
    read.takenOver = r.takenOver;
    return read;
}

std::string rows(int count, const std::string& between = "") {
    std::string xml;
    for (int i = 1; i <= count; ++i)
        xml += "<row r=\"" + std::to_string(i) + "\"><c r=\"A" + std::to_string(i) + "\"><v>" +
               std::to_string(i * 7) + "</v></c></row>" + (i % 3 == 0 ? between : "");
    return xml;
}

struct Doc {
    const char* what;
    std::string xml;
};

std::vector<Doc> documents() {
    auto sheet = [](const std::string& inside) {
        return "<?xml version=\"1.0\"?>\r\n<x:worksheet xmlns:x=\"u\"><sheetData>" + inside +
               "</sheetData></x:worksheet>";
    };
    return {
        {"rows", sheet(rows(40))},
        {"rows between line ends", sheet(rows(40, "\r\n"))},
        {"rows with a prefix", sheet("<x:row r=\"1\"><x:c/></x:row><x:row><x:c>1</x:c></x:row>" + rows(20))},
        {"an end of a row in a comment and in CDATA",
         sheet(rows(10, "<!-- </row><row> -->") + "<row><c><![CDATA[</row>]]></c></row>" + rows(10))},
        {"text, references and UTF-8 between rows", sheet(rows(12, "名单&amp;&#x4E58;") + "张三")},
        {"a row's end that is not one", sheet("<prow>" + rows(10) + "</prow><row/><narrow/>" + rows(5))},
        {"junk after the root", sheet(rows(15)) + "<<not xml" + rows(10)},
        {"elements opened before a chunk and closed in it",
         "<a><b><c>" + rows(20) + "</c></b><d/>" + rows(5) + "</a>"},
        {"an element closed from within a chunk by another name",
         "<r><a><b>" + rows(20) + "</x></a>" + rows(5) + "</r>"},
        {"malformed late", sheet(rows(30) + "<row></c></row>" + rows(5))},
        {"an entity of its own late", sheet(rows(30) + "<row>&nbsp;</row>")},
        {"UTF-8 cut late", sheet(rows(30) + "<row>\xE5\xBC</row>" + rows(3))},
        {"an element not closed", sheet(rows(20) + "<row>")},
        {"a tag cut at the end", sheet(rows(20)).substr(0, sheet(rows(20)).size() - 3)},
        {"nesting too deep from within a chunk",
         [] {
             std::string deep = "<r>" + rows(10);
             for (int i = 0; i < 260; ++i)
                 deep += "<row>";
             return deep;
         }()},
    };
}

// Every document reads the same in chunks of every size from a byte up, on one worker and on
// three, fed in pieces of any size; chunks are taken over from the document's when they can be.
TEST(ChunkedParse, EventsAndRefusalsAreThoseOfOneThreadAtEveryChunkSize) {
    for (const auto& doc : documents()) {
        SCOPED_TRACE(doc.what);
        Read whole = readInChunks(doc.xml, doc.xml.size(), 1, 0);
        bool refused = whole.events.size() == 1;
        if (!refused) {
            EXPECT_EQ(whole.bytes, doc.xml.size());
        }
        int taken = 0;
        for (unsigned workers : {1u, 3u})
            for (std::size_t chunk : {1, 2, 7, 16, 33, 64, 200, 1000})
                for (std::size_t piece : {std::size_t{5}, std::size_t{64}, doc.xml.size()}) {
                    Read r = readInChunks(doc.xml, piece, chunk, workers);
                    ASSERT_EQ(r.events, whole.events)
                        << "chunks of " << chunk << ", pieces of " << piece << ", " << workers << " workers";
                    if (!refused) {
                        EXPECT_EQ(r.bytes, doc.xml.size());
                    }
                    taken += r.takenOver;
                }
        if (!refused) { // one that is refused may be refused in the first chunk
            EXPECT_GT(taken, 0) << "no chunk was ever read apart";
        }
    }
}

// What a handler throws while its chunk is taken over stops the reading, workers and all.
TEST(ChunkedParse, AHandlersExceptionStopsTheReading) {
    struct Throws : Recording {
        void start_element(const orcus::sax::parser_element& e) override {
            if (e.name == "stop")
                throw std::length_error("enough");
            Recording::start_element(e);
        }
        std::unique_ptr<roster::ChunkedHandler> forChunk() override { return std::make_unique<Throws>(); }
    } t;
    std::string xml = "<r>" + rows(2000) + "<stop/>" + rows(2000) + "</r>";
    roster::XmlStream stream(t);
    std::size_t at = 0;
    auto next = [&] {
        std::string_view p = std::string_view(xml).substr(std::min(at, xml.size()), 100);
        at += p.size();
        return p;
    };
    EXPECT_THROW(roster::feedInChunks(stream, t, next, {}, {"row", 512, 3}), std::length_error);
    EXPECT_EQ(t.lines.back(), "/|row");
}

// A sheet read as the tool reads it: every sheet, row and cell handed on, or the reason.
class Kept : public roster::SheetStream {
public:
    void sheet(roster::Sheet header) override { lines.push_back("sheet " + header.name); }
    void row(roster::SheetRow row) override {
        std::string line = "row " + std::to_string(row.number) + ":";
        for (const auto& c : row.cells)
            line += " " + std::to_string(c.column) + "=" + std::to_string(static_cast<int>(c.type)) + "[" +
                    c.text + "|" + c.formula + "|" + c.shown + "]";
        lines.push_back(line);
    }
    Lines lines;
};

Lines readSheet(const std::string& sheetRows, const std::string& strings,
                const std::optional<roster::ChunkOptions>& chunks) {
    std::string zip = testing_support::zipOf(testing_support::xlsxParts(sheetRows, strings), true);
    Kept kept;
    std::string error;
    bool read = roster::readXlsxStreamed(zip, {}, kept, error, {}, chunks);
    kept.lines.push_back(read ? "read" : "refused: " + error);
    return kept.lines;
}

std::string many(int count, const std::string& row) {
    std::string xml;
    for (int i = 0; i < count; ++i)
        xml += row;
    return xml;
}

// The cells of a sheet, and its refusals, are the same read in chunks as read whole: rows and
// cells that follow the ones before them without a number, texts inline, shared and with
// phonetic guides, formulas and their values, rows out of order, cells that name a long
// shared string many times (more than a chunk keeps), cells outside a row, rows numbered past
// what a long holds (counted on from without an overflow, which the sanitizers stop at).
TEST(ChunkedSheet, CellsAndRefusalsAreThoseOfOneThread) {
    std::string strings = "<si><t>张三</t></si><si><t>李</t><rPh><t>り</t></rPh><t>四</t></si><si><t>" +
                          std::string(90'000, 'x') + "</t></si>";
    struct Case {
        const char* what;
        std::string rows;
    };
    const std::vector<Case> cases = {
        {"rows and cells numbered", rows(300)},
        {"rows and cells that follow the ones before them",
         many(100, "<row><c t=\"s\"><v>0</v></c><c><v>12.5</v></c><c t=\"b\"><v>1</v></c></row>") +
             "<row r=\"500\"><c r=\"C500\"><v>1</v></c><c><v>2</v></c></row>" +
             many(50, "<row><c><v>3</v></c></row>")},
        {"inline texts, formulas, errors and phonetic guides",
         many(80, "<row><c t=\"inlineStr\"><is><r><t>王</t></r><rPh><t>x</t></rPh><r><t>五</t></r></is></c>"
                  "<c t=\"str\"><f>A1&amp;\"x\"</f><v>王五x</v></c><c t=\"e\"><f>1/0</f><v>#DIV/0!</v></c>"
                  "<c t=\"s\"><v>1</v></c></row>")},
        {"long texts in numbered cells",
         [] {
             std::string xml;
             for (int i = 1; i <= 60; ++i)
                 xml += "<row r=\"" + std::to_string(i) + "\"><c r=\"B" + std::to_string(i) +
                        "\" t=\"inlineStr\"><is><t>" + std::string(150, 'a' + i % 26) + "</t></is></c></row>";
             return xml;
         }()},
        {"a row out of order", rows(100) + "<row r=\"3\"><c><v>1</v></c></row>" + rows(20)},
        {"a long shared string named again and again", many(300, "<row><c t=\"s\"><v>2</v></c></row>")},
        {"cells outside a row, and a row inside a cell",
         rows(60) + "<c r=\"B9000\"><v>4</v></c><c><v>5</v></c><c><v>6</v><row r=\"9001\"/></c>" + rows(5)},
        {"a cell past the sheet", rows(100) + "<row><c r=\"XFE1\"><v>1</v></c></row>"},
        {"rows numbered past what a number holds, and the rows after them",
         rows(100) + "<row r=\"9223372036854775807\"/><row/><row><c><v>1</v></c></row>" +
             "<row r=\"-9223372036854775808\"><c><v>2</v></c></row><row/>" + rows(5)},
        {"malformed late", rows(200) + "<row><c></row>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Lines whole = readSheet(c.rows, strings, roster::ChunkOptions{"row", 1 << 20, 0});
        ASSERT_GT(whole.size(), 1u);
        for (unsigned workers : {1u, 3u})
            for (std::size_t chunk : {40, 300, 5000})
                ASSERT_EQ(readSheet(c.rows, strings, roster::ChunkOptions{"row", chunk, workers}), whole)
                    << "chunks of " << chunk << ", " << workers << " workers";
    }
}

// Rows of 16,384 cells each, chunks of a MiB: as many cells as a chunk keeps, read by the sheet.
TEST(ChunkedSheet, AChunkOfMoreCellsThanItKeepsIsReadAsOnOneThread) {
    std::string wide;
    for (int row = 1; row <= 12; ++row) {
        wide += "<row r=\"" + std::to_string(row) + "\">";
        for (std::size_t column = 0; column < 16'384; ++column)
            wide += "<c r=\"" + roster::cellName(column, row) + "\" t=\"b\"/>";
        wide += "</row>";
    }
    Lines whole = readSheet(wide, "", roster::ChunkOptions{"row", 1 << 20, 0});
    ASSERT_EQ(whole.size(), 14u);
    EXPECT_EQ(readSheet(wide, "", roster::ChunkOptions{"row", 1 << 20, 2}), whole);
}

} // namespace
