#include "intake/records_ahead.h"

#include <utility>

namespace roster {
namespace {

// Records handed on at a time: a few hundred KiB of rows.
constexpr std::size_t kBlockRecords = 1024;
constexpr std::size_t kAnyBytes = ~std::size_t{0}; // a CSV's records are bounded by its reader

} // namespace

RecordsAhead::RecordsAhead(CsvReader& reader, ToGbk toGbk, Prepare prepare, unsigned helpers)
    : reader_(reader), toGbk_(std::move(toGbk)), prepare_(std::move(prepare)),
      blocks_([this](std::vector<ReadRecord>& block) { convert(block); }, helpers, kBlockRecords, kAnyBytes) {
    reading_ = std::thread([this] { read(); });
}

RecordsAhead::~RecordsAhead() {
    // A reader stopped early: the rest is not wanted.
    blocks_.stop();
    reading_.join();
}

void RecordsAhead::convert(std::vector<ReadRecord>& block) const {
    for (ReadRecord& r : block) {
        for (const std::string& field : r.record.fields)
            r.gbk.push_back(toGbk_(field));
        if (prepare_)
            prepare_(r);
    }
}

void RecordsAhead::read() {
    for (;;) {
        // Read into its place in the block: a record moved there would be copied whole.
        ReadRecord& r = blocks_.place();
        if (!reader_.next(r.record))
            break;
        r.gbk.clear();
        r.gbk.reserve(r.record.fields.size());
        r.bytesRead = reader_.bytesRead();
        if (!blocks_.keep())
            return;
    }
    readFailed_ = reader_.readFailed();
    blocks_.end();
}

ReadRecord* RecordsAhead::next() {
    ReadRecord* r = nullptr;
    return blocks_.next(r) == intake::BlocksAhead<ReadRecord>::Next::Got ? r : nullptr;
}

} // namespace roster
