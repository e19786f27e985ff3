// The ZIP container of a workbook, written strictly forward (so also into a
// pipe): each part either whole, its sizes in its header, or streamed, its
// sizes in a data descriptor after it; the central directory at the end,
// with the Zip64 records only when an offset or a count needs them. Every
// byte goes to one sink, whose every failure is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/byte_stream.h"

namespace songconv {

struct ZipEntry {
  std::string name;
  uint32_t crc = 0;
  uint64_t compressed = 0;
  uint64_t size = 0;
  uint64_t offset = 0;  // of its local header
  bool descriptor = false;
};

struct ZipWriter {
  ByteSink sink;
  uint64_t offset = 0;  // bytes written so far
  int error = 0;        // the sink's code, once a write failed
  std::vector<ZipEntry> entries;
  // Offsets and sizes from here on take Zip64 records (lower in tests only).
  uint64_t zip64From = UINT32_MAX;
};

void openZip(ZipWriter& zip, ByteSink sink);

// Writes bytes as they are to the archive (a streamed part's compressed
// bytes); false once the sink failed.
bool zipWrite(ZipWriter& zip, const void* bytes, size_t count);

// A part whose raw deflate stream (compressed) is at hand, of size bytes
// with the given CRC-32.
bool zipAddWhole(ZipWriter& zip, std::string_view name, std::string_view compressed, uint32_t crc,
                 uint64_t size);

// A part whose deflate stream follows through zipWrite; zipEndStreamed
// writes its data descriptor. A streamed part stays below 4 GiB.
bool zipBeginStreamed(ZipWriter& zip, std::string_view name);
bool zipEndStreamed(ZipWriter& zip, uint32_t crc, uint64_t compressed, uint64_t size);

// The central directory and the end records.
bool zipFinish(ZipWriter& zip);

}  // namespace songconv
