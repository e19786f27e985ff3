#include "text/byte_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace songconv {

void openFileReader(ByteReader& reader, int fd) {
  reader.fd = fd;
  reader.data = reader.block;
  reader.pos = reader.end = 0;
  reader.base = 0;
  reader.error = 0;
}

void openMemoryReader(ByteReader& reader, const uint8_t* bytes, size_t size) {
  reader.fd = -1;
  reader.data = bytes;
  reader.pos = 0;
  reader.end = size;
  reader.base = 0;
  reader.error = 0;
}

bool refillReader(ByteReader& reader) {
  if (reader.fd < 0 || reader.error != 0) return false;
  reader.base += reader.end;
  reader.pos = reader.end = 0;
  for (;;) {
    ssize_t got = read(reader.fd, reader.block, kReadBlock);
    if (got > 0) {
      reader.end = static_cast<size_t>(got);
      return true;
    }
    if (got == 0) return false;
    if (errno != EINTR) {
      reader.error = errno;
      return false;
    }
  }
}

bool seekReader(ByteReader& reader, uint64_t offset) {
  if (reader.fd < 0) {
    reader.pos = static_cast<size_t>(std::min<uint64_t>(offset, reader.end));
    return true;
  }
  off_t to = lseek(reader.fd, static_cast<off_t>(offset), SEEK_SET);
  if (to >= 0) {
    reader.base = static_cast<uint64_t>(to);
    reader.pos = reader.end = 0;
    return true;
  }
  if (errno != ESPIPE) {
    reader.error = errno;
    return false;
  }
  uint64_t here = readerOffset(reader);
  if (offset < here) {
    reader.error = ESPIPE;
    return false;
  }
  skipBytes(reader, static_cast<size_t>(offset - here));
  return reader.error == 0;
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

bool skipBytesSlow(ByteReader& reader, size_t count) {
  while (count > 0) {
    if (reader.pos == reader.end && !refillReader(reader)) return false;
    size_t take = std::min(count, reader.end - reader.pos);
    reader.pos += take;
    count -= take;
  }
  return true;
}

void openFileWriter(ByteWriter& writer, int fd) {
  writer.fd = fd;
  writer.sink = nullptr;
  writer.used = 0;
  writer.error = 0;
}

void openStringWriter(ByteWriter& writer, std::string& sink) {
  writer.fd = -1;
  writer.sink = &sink;
  writer.used = 0;
  writer.error = 0;
}

bool flushWriter(ByteWriter& writer) {
  if (writer.error == 0 && writer.sink != nullptr) {
    writer.sink->append(reinterpret_cast<const char*>(writer.block), writer.used);
  } else if (writer.error == 0) {
    size_t done = 0;
    while (done < writer.used) {
      ssize_t put = write(writer.fd, writer.block + done, writer.used - done);
      if (put > 0) {
        done += static_cast<size_t>(put);
      } else if (put == 0) {
        writer.error = EIO;
        break;
      } else if (errno != EINTR) {
        writer.error = errno;
        break;
      }
    }
  }
  // After a failure the bytes are dropped: the run is ending with an error.
  writer.used = 0;
  return writer.error == 0;
}

}  // namespace songconv
