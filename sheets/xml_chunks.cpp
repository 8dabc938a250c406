#include "sheets/xml_chunks.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sched.h>

namespace roster {
namespace {

// A chunk waits this many times its size at most for an end of the element to cut after: a
// part without one is cut where it stands, and its next chunk then fed to the document.
constexpr std::size_t kLongestChunk = 4;
// Workers at most: past them the reading thread, which takes every chunk over, is the limit.
// Below kCoresForWorkers none: the tool that reads what the reader sends keeps four cores busy
// itself, and a worker or two beside it and the reader's own threads made a sheet no faster on
// four cores (2.86 s against 2.81 s for 1,048,575 rows) and one worker alone slower.
constexpr unsigned kMostWorkers = 4, kCoresForWorkers = 6, kCoresLeft = 4;
// A part smaller than this is parsed on the reading thread: threads cost more than they gain.
constexpr std::size_t kWorthWorkers = 4 << 20;

bool nameByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

// Where `tail` first stands in `bytes` from `at`, npos where it does not. memmem skips ahead
// over bytes that cannot be part of it; find stops at every byte its first one is, which in a
// run of "rrrr..." is each of them, and made the reading thread the slowest of all.
std::size_t findFrom(std::string_view bytes, std::string_view tail, std::size_t at) {
    if (at >= bytes.size())
        return std::string_view::npos;
    const void* found = ::memmem(bytes.data() + at, bytes.size() - at, tail.data(), tail.size());
    return found == nullptr ? std::string_view::npos
                            : static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
}

// Just past the first end tag of an element named `local` (with a prefix or without) that ends
// at `from` or after it in `bytes`, as it reads when it is one; npos when there is none.
std::size_t pastEndFrom(std::string_view bytes, std::size_t from, std::string_view local) {
    std::string tail = std::string(local) + ">";
    std::size_t start = from > tail.size() ? from - tail.size() : 0;
    for (std::size_t at = findFrom(bytes, tail, start); at != std::string_view::npos;
         at = findFrom(bytes, tail, at + 1)) {
        std::size_t name = at;
        if (at > 0 && bytes[at - 1] == ':')
            for (--name; name > 0 && nameByte(bytes[name - 1]);)
                --name;
        if (name >= 2 && bytes[name - 1] == '/' && bytes[name - 2] == '<')
            return at + tail.size();
    }
    return std::string_view::npos;
}

struct Job {
    std::string bytes;
    std::unique_ptr<ChunkedHandler> handler;
    std::optional<XmlStream> xml;
    bool read = false, done = false;
};

// The workers, and the chunks given them in order.
class Workers {
public:
    explicit Workers(unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break; // fewer then; with none, each chunk is parsed where it is taken
            }
        }
    }
    ~Workers() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        toDo_.notify_all();
        for (auto& t : threads_)
            t.join();
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    bool any() const { return !threads_.empty(); }
    std::size_t waiting() const { return inOrder_.size(); }
    void give(std::shared_ptr<Job> job) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(job);
        }
        inOrder_.push_back(std::move(job));
        toDo_.notify_one();
    }
    /// The first chunk given, once parsed.
    std::shared_ptr<Job> first() {
        std::unique_lock lock(mutex_);
        std::shared_ptr<Job> job = inOrder_.front();
        inOrder_.pop_front();
        parsed_.wait(lock, [&] { return job->done; });
        return job;
    }

private:
    void work() {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(mutex_);
                toDo_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (stopping_)
                    return;
                job = queue_.front();
                queue_.pop_front();
            }
            parse(*job);
            {
                std::lock_guard lock(mutex_);
                job->done = true;
            }
            parsed_.notify_all();
        }
    }
    static void parse(Job& job) {
        try {
            job.xml.emplace(XmlStream::fragment(job.handler->events()));
            job.xml->feed(job.bytes);
            job.read = true;
        } catch (...) { // whatever it was, the document meets it again when fed the chunk
            job.read = false;
        }
    }

    std::mutex mutex_;
    std::condition_variable toDo_, parsed_;
    std::deque<std::shared_ptr<Job>> queue_;   // not yet taken by a worker, under mutex_
    std::deque<std::shared_ptr<Job>> inOrder_; // given and not yet taken over: the reading thread's
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The reading thread's side: cuts the part, gives the chunks out and takes them over in order.
class Chunker {
public:
    Chunker(XmlStream& xml, ChunkedHandler& handler, const std::function<void(std::size_t)>& parsed,
            const ChunkOptions& options)
        : xml_(xml), handler_(handler), parsed_(parsed), options_(options), workers_(options.workers) {}

    void add(std::string_view piece) {
        if (!workers_.any()) {
            xml_.feed(piece);
            return done(piece.size());
        }
        pending_.append(piece);
        std::size_t from = 0; // where the chunk given next starts in pending_
        while (pending_.size() - from >= options_.chunkBytes) {
            std::string_view rest = std::string_view(pending_).substr(from);
            std::size_t cut = pastEndFrom(rest, std::max(options_.chunkBytes, searched_), options_.cutAfter);
            searched_ = 0;
            if (cut == std::string::npos && rest.size() < kLongestChunk * options_.chunkBytes) {
                searched_ = rest.size(); // not searched again as the next piece is added
                break;
            }
            cut = std::min(cut, std::min(rest.size(), kLongestChunk * options_.chunkBytes));
            give(std::string(rest.substr(0, cut)));
            from += cut;
        }
        pending_.erase(0, from);
    }

    void end() {
        if (!pending_.empty())
            give(std::move(pending_));
        while (workers_.waiting() > 0)
            takeOver(*workers_.first());
    }

private:
    void done(std::size_t bytes) {
        if (parsed_)
            parsed_(bytes);
    }
    // The first chunk is the document's start: parsed here, while the workers start on the next.
    void give(std::string chunk) {
        if (first_) {
            first_ = false;
            xml_.feed(chunk);
            return done(chunk.size());
        }
        auto job = std::make_shared<Job>();
        job->bytes = std::move(chunk);
        job->handler = handler_.forChunk();
        workers_.give(std::move(job));
        while (workers_.waiting() > options_.workers)
            takeOver(*workers_.first());
    }
    void takeOver(Job& job) {
        if (job.read && job.handler->standsAlone() && handler_.atChunkStart() && xml_.resume(*job.xml))
            handler_.takeOver(*job.handler);
        else
            xml_.feed(job.bytes);
        done(job.bytes.size());
    }

    XmlStream& xml_;
    ChunkedHandler& handler_;
    const std::function<void(std::size_t)>& parsed_;
    ChunkOptions options_;
    std::string pending_;
    std::size_t searched_ = 0; // bytes from pending_'s start already searched for a cut, in vain
    bool first_ = true;
    Workers workers_;
};

} // namespace

unsigned usableCores() {
    static const unsigned cores = [] {
        cpu_set_t set;
        if (::sched_getaffinity(0, sizeof set, &set) == 0)
            return static_cast<unsigned>(CPU_COUNT(&set));
        return std::thread::hardware_concurrency();
    }();
    return cores;
}

unsigned chunkWorkers(std::size_t bytes) {
    if (bytes < kWorthWorkers)
        return 0;
    unsigned cores = usableCores();
    return cores < kCoresForWorkers ? 0 : std::min(kMostWorkers, cores - kCoresLeft);
}

void feedInChunks(XmlStream& xml, ChunkedHandler& handler, const std::function<std::string_view()>& next,
                  const std::function<void(std::size_t)>& parsed, const ChunkOptions& options) {
    Chunker chunker(xml, handler, parsed, options);
    for (std::string_view piece = next(); !piece.empty(); piece = next())
        chunker.add(piece);
    chunker.end();
}

} // namespace roster
