/*
 * Buffers bytes between callbacks and the code that parses or formats them. A reader serves
 * data[pos..end) and refills its block once pos reaches end, while base keeps the source offset of
 * data[0]. A writer gathers bytes in a block, with mark parting those that may go to the sink from
 * those that must stay. A sink either receives bytes through write or swaps whole blocks through
 * takeBlock and is finished by drain. On both sides the first error stays until the object is
 * opened again.
 */
#include "text/byte_stream.h"

#include <algorithm>

namespace songconv {

namespace {

size_t clampBlock(size_t size, size_t smallest, size_t largest) {
  return std::min(std::max(size, smallest), largest);
}

int appendToString(void* context, const uint8_t* bytes, size_t count) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes), count);
  return 0;
}

// Hands data[0..count) to the sink, unless a write has failed before.
void writeOut(ByteWriter& writer, size_t count) {
  if (writer.error == 0 && count > 0)
    writer.error = writer.sink.write(writer.sink.context, writer.data, count);
}

// Hands the whole block, data[0..count), to a sink that takes blocks, and
// fills the next one it gives from keep bytes of the old one on.
void handOver(ByteWriter& writer, size_t count, size_t keep) {
  uint8_t* filled = writer.data;
  uint8_t* next = filled;
  // After a failure the count is 0, so the sink gets no more bytes but is still asked for a block
  // to fill.
  const int error = writer.sink.takeBlock(writer.sink.context, next, writer.blockSize,
                                          writer.error == 0 ? count : 0);
  if (writer.error == 0) writer.error = error;
  // The kept bytes are copied after the swap, so the old block must still be readable then.
  std::memcpy(next, filled + count, keep);
  writer.data = next;
}

}  // namespace

ByteSink stringSink(std::string& target) {
  return ByteSink{&target, appendToString};
}

void openReader(ByteReader& reader, ByteSource source, size_t blockSize) {
  reader.source = source;
  reader.data = reader.block;
  reader.pos = reader.end = 0;
  reader.base = 0;
  reader.blockSize = clampBlock(blockSize, 1, kReadBlock);
  reader.error = 0;
}

void openReaderAt(ByteReader& reader, ByteSource source, uint64_t offset, size_t blockSize) {
  openReader(reader, source, blockSize);
  reader.base = offset;
}

void openMemoryReader(ByteReader& reader, const uint8_t* bytes, size_t size) {
  reader.source = ByteSource{};
  reader.data = bytes;
  reader.pos = 0;
  reader.end = size;
  reader.base = 0;
  reader.error = 0;
}

bool refillReader(ByteReader& reader) {
  if (reader.source.read == nullptr || reader.error != 0) return false;
  // This must come before end is cleared: with blocks of 4096 bytes, base goes 0, 4096, 8192. The
  // first refill adds 0, which preserves an offset set by openReaderAt.
  reader.base += reader.end;
  reader.pos = reader.end = 0;
  reader.end =
      reader.source.read(reader.source.context, reader.block, reader.blockSize, reader.error);
  // Bytes that arrive together with an error are dropped. False with error still 0 means the end
  // of the input.
  if (reader.error != 0) reader.end = 0;
  return reader.end > 0;
}

size_t readBytesSlow(ByteReader& reader, uint8_t* dst, size_t count) {
  size_t done = 0;
  while (done < count) {
    if (reader.pos == reader.end && !refillReader(reader)) break;
    size_t take = std::min(count - done, reader.end - reader.pos);
    std::memcpy(dst + done, reader.data + reader.pos, take);
    reader.pos += take;
    done += take;
  }
  return done;
}

bool skipBytesSlow(ByteReader& reader, uint64_t count) {
  while (count > 0) {
    if (reader.pos == reader.end && !refillReader(reader)) return false;
    size_t take = static_cast<size_t>(std::min<uint64_t>(count, reader.end - reader.pos));
    reader.pos += take;
    count -= take;
  }
  return true;
}

bool skipTo(ByteReader& reader, uint64_t offset) {
  uint64_t here = readerOffset(reader);
  // The reader only moves forward: from 100, a skip to 150 passes 50 bytes, and one to 90 fails
  // without moving.
  return offset <= here ? offset == here : skipBytes(reader, offset - here);
}

void openWriter(ByteWriter& writer, ByteSink sink, size_t blockSize) {
  writer.sink = sink;
  writer.data = writer.block;
  writer.used = writer.mark = 0;
  writer.blockSize = clampBlock(blockSize, kMinWriteBlock, kWriteBlock);
  writer.error = 0;
  if (sink.takeBlock != nullptr) {
    writer.data = nullptr;
    writer.error = sink.takeBlock(sink.context, writer.data, writer.blockSize, 0);
  }
}

void flushBeforeMark(ByteWriter& writer) {
  // After a failure the bytes are dropped: the run is ending with an error.
  size_t pending = writer.used - writer.mark;
  if (writer.sink.takeBlock != nullptr) {
    handOver(writer, writer.mark, pending);
  } else {
    writeOut(writer, writer.mark);
    // The ranges overlap when more is pending than was written, as with mark 100 and used 1000,
    // hence memmove.
    std::memmove(writer.data, writer.data + writer.mark, pending);
  }
  writer.used = pending;
  writer.mark = 0;
}

bool flushWriter(ByteWriter& writer) {
  if (writer.sink.takeBlock != nullptr) {
    // The bytes past mark go out too, so a flush ends the output rather than a record.
    if (writer.used > 0) handOver(writer, writer.used, 0);
    const int error = writer.sink.drain(writer.sink.context);
    if (writer.error == 0) writer.error = error;
  } else {
    writeOut(writer, writer.used);
  }
  writer.used = writer.mark = 0;
  return writer.error == 0;
}

}  // namespace songconv
