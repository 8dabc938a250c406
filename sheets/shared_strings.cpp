#include "sheets/shared_strings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "i18n/i18n.h"

namespace roster {
namespace {

constexpr std::size_t kEvery = 64;           // spilled strings per entry of the index
constexpr std::size_t kPiece = 256 * 1024;   // written at once, and read at once going on
constexpr std::size_t kJumpRead = 16 * 1024; // read at once after a jump back or far ahead
constexpr std::size_t kLengthBytes = 4;

std::string systemReason(int err) {
    return err == 0 ? std::string(_("the file ended early")) : std::string(std::strerror(err));
}

} // namespace

SharedStringTable::SharedStringTable(StringSpill spill) : spill_(spill) {
    // Another reader of the same workbook may have left strings in the file before it was
    // stopped: these go after them.
    off_t end = spill_.fd >= 0 ? ::lseek(spill_.fd, 0, SEEK_END) : -1;
    if (end < 0)
        spill_.fd = -1;
    else
        written_ = static_cast<std::uint64_t>(end);
}

void SharedStringTable::reserve(std::uint64_t partBytes) {
    constexpr std::uint64_t kSmallestItem = 13; // <si><t/></si>
    std::uint64_t held = spill_.fd >= 0 ? std::min<std::uint64_t>(spill_.heldBytes, bounds::kSheetTextBytes)
                                        : bounds::kSheetTextBytes;
    bytes_.reserve(static_cast<std::size_t>(std::min(partBytes, held)));
    ends_.reserve(static_cast<std::size_t>(std::min(partBytes / kSmallestItem, held / kLengthBytes)));
}

void SharedStringTable::add(std::string_view s) {
    std::size_t heldBytes = bytes_.size() + kLengthBytes * ends_.size();
    if (spilled_ == 0 && (spill_.fd < 0 || heldBytes + kLengthBytes + s.size() <= spill_.heldBytes)) {
        bytes_ += s;
        ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
        ++held_;
        return;
    }
    // Once one string is in the file, every later one follows it, so that the index stays a
    // plain list.
    if (spilled_ % kEvery == 0)
        index_.push_back(written_ + pending_.size());
    auto n = static_cast<std::uint32_t>(s.size());
    char length[kLengthBytes] = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                                 static_cast<char>(n >> 24)};
    pending_.append(length, kLengthBytes);
    pending_ += s;
    ++spilled_;
    if (pending_.size() >= kPiece)
        flush();
}

std::string_view SharedStringTable::at(std::size_t i) {
    if (i < held_)
        return held(i);
    if (i - held_ < spilled_)
        return fromFile(i - held_);
    return {};
}

std::string_view SharedStringTable::held(std::size_t i) const {
    std::uint32_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(begin, ends_[i] - begin);
}

void SharedStringTable::flush() {
    for (std::size_t at = 0; at < pending_.size();) {
        ssize_t n = ::write(spill_.fd, pending_.data() + at, pending_.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw SpillFailed(systemReason(n < 0 ? errno : ENOSPC));
        at += static_cast<std::size_t>(n);
        written_ += static_cast<std::uint64_t>(n);
    }
    pending_.clear();
}

// Spilled string `j`: from the index entry before it, or from the string read last when that
// lies between, so that rising reads step one string at a time.
std::string_view SharedStringTable::fromFile(std::size_t j) {
    finish();
    std::size_t id = j / kEvery * kEvery;
    std::uint64_t at = index_[j / kEvery];
    if (cursorValid_ && cursor_ >= id && cursor_ <= j)
        id = cursor_, at = cursorAt_;
    for (;; ++id) {
        std::uint32_t n = lengthAt(at);
        if (id == j) {
            cursor_ = id, cursorAt_ = at, cursorValid_ = true;
            load(at + kLengthBytes, n);
            return std::string_view(window_).substr(
                static_cast<std::size_t>(at + kLengthBytes - windowStart_), n);
        }
        at += kLengthBytes + n;
    }
}

std::uint32_t SharedStringTable::lengthAt(std::uint64_t offset) {
    load(offset, kLengthBytes);
    auto b = [&](std::size_t k) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(window_[offset - windowStart_ + k]));
    };
    std::uint32_t n = b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
    if (n > written_ - offset - kLengthBytes) // never written so: the file was changed under us
        throw SpillFailed(systemReason(0));
    return n;
}

// Makes the window hold `bytes` from `offset`: as it is when it does, else read again from
// there, a large piece when the reading goes on past it, a small one after a jump.
void SharedStringTable::load(std::uint64_t offset, std::size_t bytes) {
    std::uint64_t windowEnd = windowStart_ + window_.size();
    if (offset >= windowStart_ && offset + bytes <= windowEnd)
        return;
    if (offset + bytes > written_)
        throw SpillFailed(systemReason(0));
    bool goingOn = offset >= windowStart_ && offset <= windowEnd + kPiece;
    std::size_t size = std::max(bytes, goingOn ? kPiece : kJumpRead);
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, written_ - offset));
    window_.resize(size);
    windowStart_ = offset;
    for (std::size_t got = 0; got < size;) {
        ssize_t n = ::pread(spill_.fd, window_.data() + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            window_.clear();
            throw SpillFailed(systemReason(n < 0 ? errno : 0));
        }
        got += static_cast<std::size_t>(n);
    }
}

} // namespace roster
