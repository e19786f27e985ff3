// Buffered byte streams without system calls: a reader over a source of
// bytes (a callback, or a block of memory) and a writer into a sink (a
// callback). Both keep the first error (a system error code that the source
// or sink reports) and throw nothing. The fields of both structs belong to
// this file: other code uses the functions below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace songconv {

// Fills dst with up to capacity bytes and returns how many; 0 at the end of
// the data, or on a failure, which sets error to a non-zero code.
struct ByteSource {
  void* context = nullptr;
  size_t (*read)(void* context, uint8_t* dst, size_t capacity, int& error) = nullptr;
};

// Takes all count bytes; returns 0, or the code of the failure.
// A sink may instead take the writer's whole blocks, without a copy (one
// that writes them on a thread of its own): takeBlock is handed the block
// the writer filled, block[0..count), and gives back in block the one to
// fill next and in size how full to fill it (at least kMinWriteBlock); the
// first call comes with no block. It returns 0, or the code of a failure so
// far, whichever block it came from. The writer then hands every block to
// takeBlock and none to write, and once it is flushed, drain returns when
// every block is written: 0, or the code of the first failure.
struct ByteSink {
  void* context = nullptr;
  int (*write)(void* context, const uint8_t* bytes, size_t count) = nullptr;
  int (*takeBlock)(void* context, uint8_t*& block, size_t& size, size_t count) = nullptr;
  int (*drain)(void* context) = nullptr;
};

// A sink that appends to a string (tests, the browser build).
ByteSink stringSink(std::string& target);

inline constexpr size_t kReadBlock = 128 * 1024;
inline constexpr size_t kWriteBlock = 128 * 1024;

// The smallest writer block: room for the longest line of any form, so that
// the line being written never has to leave the block before it is whole.
inline constexpr size_t kMinWriteBlock = 4096;

struct ByteReader {
  ByteSource source;              // no read function: memory only
  const uint8_t* data = nullptr;  // bytes not yet handed out: data[pos..end)
  size_t pos = 0;
  size_t end = 0;
  uint64_t base = 0;  // offset in the data of data[0]
  size_t blockSize = kReadBlock;
  int error = 0;
  uint8_t block[kReadBlock];
};

// blockSize, 1..kReadBlock, is how much one read asks for.
void openReader(ByteReader& reader, ByteSource source, size_t blockSize = kReadBlock);
void openMemoryReader(ByteReader& reader, const uint8_t* bytes, size_t size);
// As openReader, for a source whose first byte stands at offset in the data
// (a source that can start anywhere, such as a file read by position).
void openReaderAt(ByteReader& reader, ByteSource source, uint64_t offset,
                  size_t blockSize = kReadBlock);

// Refills the block once the window is empty; false at the end of the data
// or on a failure.
bool refillReader(ByteReader& reader);

// The window: bytes read from the source and not yet consumed.
inline const uint8_t* readerWindow(const ByteReader& reader) {
  return reader.data + reader.pos;
}
inline size_t readerAvailable(const ByteReader& reader) {
  return reader.end - reader.pos;
}
// Consumes count bytes of the window (count <= readerAvailable).
inline void consumeBytes(ByteReader& reader, size_t count) {
  reader.pos += count;
}

// Offset in the data of the next byte.
inline uint64_t readerOffset(const ByteReader& reader) {
  return reader.base + reader.pos;
}
inline int readerError(const ByteReader& reader) {
  return reader.error;
}

// One byte; false at the end of the data or on a failure.
inline bool readByte(ByteReader& reader, uint8_t& byte) {
  if (reader.pos == reader.end && !refillReader(reader)) return false;
  byte = reader.data[reader.pos++];
  return true;
}

// Up to count bytes into dst; returns how many were read.
size_t readBytesSlow(ByteReader& reader, uint8_t* dst, size_t count);
inline size_t readBytes(ByteReader& reader, uint8_t* dst, size_t count) {
  if (reader.end - reader.pos < count) return readBytesSlow(reader, dst, count);
  std::memcpy(dst, reader.data + reader.pos, count);
  reader.pos += count;
  return count;
}

// Skips count bytes; false when the data ends first.
bool skipBytesSlow(ByteReader& reader, uint64_t count);
inline bool skipBytes(ByteReader& reader, uint64_t count) {
  if (reader.end - reader.pos < count) return skipBytesSlow(reader, count);
  reader.pos += static_cast<size_t>(count);
  return true;
}

// Reads forward to offset (never back); false when the data ends before it
// or a read fails. Reading forward works for every source, pipes included.
bool skipTo(ByteReader& reader, uint64_t offset);

struct ByteWriter {
  ByteSink sink;
  uint8_t* data = nullptr;  // the block being filled: block, or the sink's
  size_t used = 0;          // bytes in the block
  size_t mark = 0;          // start of the record being written: data[mark..used)
  size_t blockSize = kWriteBlock;
  int error = 0;
  uint8_t block[kWriteBlock];
};

// blockSize, kMinWriteBlock..kWriteBlock, is how full the block gets before
// it is handed to the sink (for a sink that takes blocks, as it says).
void openWriter(ByteWriter& writer, ByteSink sink, size_t blockSize = kWriteBlock);

// Hands the bytes before the mark to the sink and moves the record being
// written to the start of the block.
void flushBeforeMark(ByteWriter& writer);

// Room for count bytes (count <= kMinWriteBlock less the record written so
// far); commitBytes then takes the ones used.
inline uint8_t* reserveBytes(ByteWriter& writer, size_t count) {
  if (writer.blockSize - writer.used < count) flushBeforeMark(writer);
  return writer.data + writer.used;
}
inline void commitBytes(ByteWriter& writer, size_t count) {
  writer.used += count;
}

// The room left in the block, from writerSpace on: what can be written
// there and committed without the block being handed on.
inline uint8_t* writerSpace(ByteWriter& writer) {
  return writer.data + writer.used;
}
inline size_t writerRoom(const ByteWriter& writer) {
  return writer.blockSize - writer.used;
}

inline void putBytes(ByteWriter& writer, const uint8_t* bytes, size_t count) {
  std::memcpy(reserveBytes(writer, count), bytes, count);
  writer.used += count;
}

// A record begins: what follows can be dropped again until the next mark.
inline void markRecord(ByteWriter& writer) {
  writer.mark = writer.used;
}
// Drops everything written since the mark; none of it has reached the sink.
inline void dropRecord(ByteWriter& writer) {
  writer.used = writer.mark;
}

// Hands every byte to the sink (and waits for a sink that takes blocks to
// write them all); false once any write has failed.
bool flushWriter(ByteWriter& writer);

inline int writerError(const ByteWriter& writer) {
  return writer.error;
}

// Records the failure of what the written data goes on to when it does not
// pass through the sink (a row writer's receiver); the first error stays.
inline void failWriter(ByteWriter& writer, int error) {
  if (writer.error == 0) writer.error = error;
}

}  // namespace songconv
