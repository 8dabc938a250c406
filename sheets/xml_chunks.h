#pragma once
// A large part's XML parsed on several threads. The part is cut, as it is unpacked, into chunks
// that end where an element of a given name ends (a sheet's rows); each chunk but the first is
// parsed apart (XmlStream::fragment) by a worker with a handler of its own, while the reading
// thread takes the chunks in order: a chunk that read as the document would have read it there
// (the XML and the handler both stand where the chunk's parse assumed) is taken over, its
// handler's state and what it gathered; any other is fed to the document itself, as if it had
// never been parsed apart. So the events a document's handler acts on, its errors and their
// lines are those of a parse on one thread, whatever the part holds and wherever it was cut;
// a part that is not made of such elements is parsed twice at most.

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "sheets/xml_stream.h"

namespace roster {

/// What a handler must do to be read in chunks: the document's handler and one for each chunk.
class ChunkedHandler {
public:
    virtual ~ChunkedHandler() = default;
    virtual XmlEvents& events() = 0;
    /// A handler for a chunk parsed apart: made on the reading thread, used on a worker's. It
    /// starts where the document's stands when atChunkStart says so, knowing nothing of what
    /// came before otherwise.
    virtual std::unique_ptr<ChunkedHandler> forChunk() = 0;
    /// For a chunk's handler: whether what it did needed nothing of what came before its chunk.
    virtual bool standsAlone() const = 0;
    /// For the document's: whether it stands where a chunk's handler starts.
    virtual bool atChunkStart() const = 0;
    /// For the document's: goes on from the end of `chunk`'s handler, and hands on what it gathered.
    virtual void takeOver(ChunkedHandler& chunk) = 0;
};

struct ChunkOptions {
    std::string_view cutAfter;          ///< the local name of the element a chunk ends with
    std::size_t chunkBytes = 256 << 10; ///< what a chunk holds, about
    unsigned workers = 0;               ///< 0: parsed on the reading thread alone
};

/// The processors this process may run on, counted at the first call (a sandboxed reader calls
/// it before it may no longer ask the kernel).
unsigned usableCores();
/// The workers a part of `bytes` is parsed with on this machine.
unsigned chunkWorkers(std::size_t bytes);

/// Feeds `xml` (a document parsed into `handler`'s events) the pieces `next` gives until it
/// gives an empty one, in chunks as above; `parsed` is told the bytes of each chunk once it is
/// taken. What `xml`, the handler or `parsed` throws comes out of here, as from XmlStream::feed;
/// the document is not finished.
void feedInChunks(XmlStream& xml, ChunkedHandler& handler, const std::function<std::string_view()>& next,
                  const std::function<void(std::size_t)>& parsed, const ChunkOptions& options);

} // namespace roster
