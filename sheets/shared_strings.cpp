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
    flushed_ = written_;
}

void SharedStringTable::reserve(std::uint64_t partBytes) {
    // A string's text is never longer than its XML, and an item is at least <si/>; a reader on
    // another thread may rely on these, as they bound what add() can need.
    constexpr std::uint64_t kSmallestItem = 5;
    std::uint64_t held = spill_.fd >= 0 ? std::min<std::uint64_t>(spill_.heldBytes, bounds::kSheetTextBytes)
                                        : bounds::kSheetTextBytes;
    std::uint64_t items = partBytes / kSmallestItem + 1;
    makeRoom(bytes_, bytesRoom_, size_, static_cast<std::size_t>(std::min(partBytes, held)));
    makeRoom(ends_, endsRoom_, held_, static_cast<std::size_t>(std::min(items, held / kLengthBytes + 1)));
    makeRoom(index_, indexRoom_, (spilled_ + kEvery - 1) / kEvery,
             static_cast<std::size_t>(items / kEvery + 1));
}

void SharedStringTable::add(std::string_view s) {
    std::size_t heldBytes = size_ + kLengthBytes * held_;
    if (spilled_ == 0 && (spill_.fd < 0 || heldBytes + kLengthBytes + s.size() <= spill_.heldBytes)) {
        hold(s);
        publish();
        return;
    }
    // Once one string is in the file, every later one follows it, so that the index stays a
    // plain list.
    if (spilled_ % kEvery == 0) {
        grow(index_, indexRoom_, spilled_ / kEvery, spilled_ / kEvery + 1);
        index_[spilled_ / kEvery] = written_ + pending_.size();
    }
    auto n = static_cast<std::uint32_t>(s.size());
    char length[kLengthBytes] = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                                 static_cast<char>(n >> 24)};
    pending_.append(length, kLengthBytes);
    pending_ += s;
    ++spilled_;
    if (pending_.size() >= kPiece)
        flush();
}

void SharedStringTable::hold(std::string_view s) {
    grow(bytes_, bytesRoom_, size_, size_ + s.size());
    grow(ends_, endsRoom_, held_, held_ + 1);
    std::copy(s.begin(), s.end(), bytes_.get() + size_);
    size_ += s.size();
    ends_[held_++] = static_cast<std::uint32_t>(size_);
}

// Room for `needed` items, moved to a larger place when there is less; never while another
// thread reads (reserve set aside what the strings can need).
template <class T>
void SharedStringTable::grow(std::unique_ptr<T[]>& items, std::size_t& room, std::size_t used,
                             std::size_t needed) {
    if (needed <= room)
        return;
    if (elsewhere_)
        throw std::length_error(_("its shared strings do not fit the room set aside for them"));
    makeRoom(items, room, used, std::max({needed, room * 2, std::size_t{1024}}));
}

template <class T>
void SharedStringTable::makeRoom(std::unique_ptr<T[]>& items, std::size_t& room, std::size_t used,
                                 std::size_t wanted) {
    if (wanted <= room)
        return;
    auto larger = std::make_unique_for_overwrite<T[]>(wanted); // untouched until written
    std::copy_n(items.get(), used, larger.get());
    items = std::move(larger);
    room = wanted;
}

// Makes the strings added and written so far readable, and wakes a reader waiting for them.
// The count is published after what it counts: a reader that sees it sees them.
void SharedStringTable::publish() {
    heldCount_.store(held_, std::memory_order_relaxed);
    flushed_.store(written_, std::memory_order_relaxed);
    std::size_t count = held_ + spilledWritten_;
    count_.store(count, std::memory_order_seq_cst);
    if (count >= wanted_.load(std::memory_order_seq_cst)) {
        std::lock_guard lock(mutex_);
        added_.notify_all();
    }
}

void SharedStringTable::done(std::exception_ptr failure) {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        failure_ = std::move(failure);
    }
    added_.notify_all();
}

std::string_view SharedStringTable::Reader::at(std::size_t i) {
    if (i >= known_)
        catchUp(i);
    if (i >= known_)
        return {};
    if (i < heldKnown_)
        return table_.held(i);
    return fromFile(i - heldKnown_);
}

// What is published, once string `i` is (or no more come): at once when the strings were added
// on this thread, all of them written first.
void SharedStringTable::Reader::catchUp(std::size_t i) {
    if (table_.elsewhere_)
        table_.waitFor(i);
    else
        table_.finish();
    known_ = table_.count_.load(std::memory_order_acquire);
    heldKnown_ = table_.heldCount_.load(std::memory_order_relaxed);
    readable_ = table_.flushed_.load(std::memory_order_relaxed);
}

// Until string `i` and some after it are published, or no more come; throws again what made the
// adding fail when it ended before `i`.
void SharedStringTable::waitFor(std::size_t i) {
    if (count_.load(std::memory_order_acquire) > i)
        return;
    std::unique_lock lock(mutex_);
    std::size_t wanted = i < SIZE_MAX - kWaitAhead ? i + 1 + kWaitAhead : SIZE_MAX;
    // Readers on several threads: the adding thread wakes them all once the nearest is there;
    // each that leaves makes the next nearest the one it waits for.
    wants_.push_back(wanted);
    wanted_.store(*std::min_element(wants_.begin(), wants_.end()), std::memory_order_seq_cst);
    while (!ended_ && count_.load(std::memory_order_seq_cst) < wanted)
        added_.wait(lock);
    wants_.erase(std::find(wants_.begin(), wants_.end(), wanted));
    wanted_.store(wants_.empty() ? SIZE_MAX : *std::min_element(wants_.begin(), wants_.end()),
                  std::memory_order_seq_cst);
    if (failure_ && count_.load(std::memory_order_relaxed) <= i)
        std::rethrow_exception(failure_);
}

std::string_view SharedStringTable::held(std::size_t i) const {
    std::uint32_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_.get() + begin, ends_[i] - begin);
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
    spilledWritten_ = spilled_;
    publish();
}

// Spilled string `j`: from the index entry before it, or from the string read last when that
// lies between, so that rising reads step one string at a time.
std::string_view SharedStringTable::Reader::fromFile(std::size_t j) {
    std::size_t id = j / kEvery * kEvery;
    std::uint64_t at = table_.index_[j / kEvery];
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

std::uint32_t SharedStringTable::Reader::lengthAt(std::uint64_t offset) {
    load(offset, kLengthBytes);
    auto b = [&](std::size_t k) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(window_[offset - windowStart_ + k]));
    };
    std::uint32_t n = b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
    if (n > readable_ - offset - kLengthBytes) // never written so: the file was changed under us
        throw SpillFailed(systemReason(0));
    return n;
}

// Makes the window hold `bytes` from `offset`: as it is when it does, else read again from
// there, a large piece when the reading goes on past it, a small one after a jump.
void SharedStringTable::Reader::load(std::uint64_t offset, std::size_t bytes) {
    std::uint64_t windowEnd = windowStart_ + window_.size();
    if (offset >= windowStart_ && offset + bytes <= windowEnd)
        return;
    if (offset + bytes > readable_)
        throw SpillFailed(systemReason(0));
    bool goingOn = offset >= windowStart_ && offset <= windowEnd + kPiece;
    std::size_t size = std::max(bytes, goingOn ? kPiece : kJumpRead);
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, readable_ - offset));
    window_.resize(size);
    windowStart_ = offset;
    for (std::size_t got = 0; got < size;) {
        ssize_t n =
            ::pread(table_.spill_.fd, window_.data() + got, size - got, static_cast<off_t>(offset + got));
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
