// Buffered byte streams: a reader over a file descriptor or a block of
// memory, and a writer into a file descriptor or a string. Both keep the
// first system error (errno value) they meet; nothing is thrown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace songconv {

inline constexpr size_t kReadBlock = 128 * 1024;
inline constexpr size_t kWriteBlock = 128 * 1024;

struct ByteReader {
  int fd = -1;                    // -1: memory only, nothing to refill from
  const uint8_t* data = nullptr;  // bytes not yet handed out: data[pos..end)
  size_t pos = 0;
  size_t end = 0;
  uint64_t base = 0;  // offset in the file of data[0]
  int error = 0;      // errno of the first failed read or seek
  uint8_t block[kReadBlock];
};

void openFileReader(ByteReader& reader, int fd);
void openMemoryReader(ByteReader& reader, const uint8_t* bytes, size_t size);

// Moves to an absolute offset; an offset past the end leaves the reader at the
// end of its data. A descriptor that cannot seek (a pipe) is read forward.
bool seekReader(ByteReader& reader, uint64_t offset);

// Refills the block; false at the end of the data or on a read error.
bool refillReader(ByteReader& reader);

inline uint64_t readerOffset(const ByteReader& reader) {
  return reader.base + reader.pos;
}

// One byte; false at the end of the data (or on a read error).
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
bool skipBytesSlow(ByteReader& reader, size_t count);
inline bool skipBytes(ByteReader& reader, size_t count) {
  if (reader.end - reader.pos < count) return skipBytesSlow(reader, count);
  reader.pos += count;
  return true;
}

struct ByteWriter {
  int fd = -1;                  // target descriptor, or
  std::string* sink = nullptr;  // target string (tests, fuzzing)
  size_t used = 0;
  int error = 0;  // errno of the first failed write
  uint8_t block[kWriteBlock];
};

void openFileWriter(ByteWriter& writer, int fd);
void openStringWriter(ByteWriter& writer, std::string& sink);

// Hands the buffered bytes to the target; false once any write has failed.
bool flushWriter(ByteWriter& writer);

// Makes room for count bytes in the block, flushing it if needed.
inline uint8_t* reserveBytes(ByteWriter& writer, size_t count) {
  if (kWriteBlock - writer.used < count) flushWriter(writer);
  return writer.block + writer.used;
}

inline void putBytes(ByteWriter& writer, const uint8_t* bytes, size_t count) {
  std::memcpy(reserveBytes(writer, count), bytes, count);
  writer.used += count;
}

}  // namespace songconv
