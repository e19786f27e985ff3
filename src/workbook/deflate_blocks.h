// Raw deflate (RFC 1951) of one long stream of bytes in independent blocks,
// compressed on worker threads where the build has them: each block is
// deflated on its own, in pieces of under 64 KiB each ended with a sync
// flush, so that the pieces joined in order, and an empty final block after
// them, are one valid stream; the blocks' CRC-32s combine into the
// stream's. The bytes depend only on the stream's bytes, never on the
// threads. The compressed blocks reach the sink in order, from the calling
// thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "text/byte_stream.h"

namespace songconv {

struct DeflatePool;

// The bytes of one block are gathered in room the stream hands out; a block
// is about kDeflateBlockBytes, and each write reserves at most
// kDeflateReserveBytes more.
inline constexpr size_t kDeflateBlockBytes = size_t{1} << 20;
inline constexpr size_t kDeflateReserveBytes = size_t{64} << 10;

struct DeflateStream {
  std::unique_ptr<DeflatePool> pool;
  ByteSink sink;              // where the compressed bytes go; a failure stops the stream
  uint32_t crc = 0;           // of the bytes compressed so far
  uint64_t inBytes = 0;       // uncompressed bytes so far
  uint64_t outBytes = 0;      // compressed bytes handed to the sink
  int error = 0;              // the sink's code, once it failed
  bool memoryFailed = false;  // zlib could not get its memory
  DeflateStream();
  ~DeflateStream();
};

// Prepares stream to compress on threads threads at zlib's level: the
// calling thread and threads - 1 workers (0 or 1: the calling thread
// alone); allocates all it will need. False when zlib cannot get its
// memory.
bool openDeflate(DeflateStream& stream, unsigned threads, int level);

// Starts a new stream into sink (the pool is kept from one stream to the
// next).
void startDeflate(DeflateStream& stream, ByteSink sink);

// Room for up to kDeflateReserveBytes at the end of the current block.
uint8_t* reserveDeflate(DeflateStream& stream);
// The bytes written into the reserved room.
void commitDeflate(DeflateStream& stream, size_t count);
// Appends bytes (any number).
void appendDeflate(DeflateStream& stream, const void* bytes, size_t count);

// Compresses what is left and ends the stream; false when the sink or zlib
// failed at any point (error or memoryFailed says which).
bool finishDeflate(DeflateStream& stream);

// Whether the stream has failed so far.
inline bool deflateFailed(const DeflateStream& stream) {
  return stream.error != 0 || stream.memoryFailed;
}

}  // namespace songconv
