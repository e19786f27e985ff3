#include "workbook/zip_writer.h"

namespace songconv {

namespace {

constexpr uint16_t kDeflated = 8;
constexpr uint16_t kDataDescriptorFlag = 1 << 3;
constexpr uint16_t kVersion = 20;       // deflate
constexpr uint16_t kZip64Version = 45;  // Zip64 records
// Every part carries the same date and time, 1 January 1980 at midnight
// (the format's earliest), so that the same database gives the same bytes.
constexpr uint16_t kDosTime = 0;
constexpr uint16_t kDosDate = (1 << 5) | 1;

void put16(std::string& out, uint64_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8 & 0xFF);
}

void put32(std::string& out, uint64_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16 & 0xFFFF);
}

void put64(std::string& out, uint64_t value) {
  put32(out, value & 0xFFFFFFFF);
  put32(out, value >> 32);
}

bool writeString(ZipWriter& zip, const std::string& bytes) {
  return zipWrite(zip, bytes.data(), bytes.size());
}

bool writeLocalHeader(ZipWriter& zip, const ZipEntry& entry) {
  std::string head;
  put32(head, 0x04034B50);
  put16(head, kVersion);
  put16(head, entry.descriptor ? kDataDescriptorFlag : 0);
  put16(head, kDeflated);
  put16(head, kDosTime);
  put16(head, kDosDate);
  put32(head, entry.crc);
  put32(head, entry.compressed);
  put32(head, entry.size);
  put16(head, entry.name.size());
  put16(head, 0);
  head += entry.name;
  return writeString(zip, head);
}

}  // namespace

void openZip(ZipWriter& zip, ByteSink sink) {
  zip = ZipWriter{};
  zip.sink = sink;
}

bool zipWrite(ZipWriter& zip, const void* bytes, size_t count) {
  if (zip.error != 0) return false;
  if (count == 0) return true;
  if (int error = zip.sink.write(zip.sink.context, static_cast<const uint8_t*>(bytes), count)) {
    zip.error = error;
    return false;
  }
  zip.offset += count;
  return true;
}

bool zipAddWhole(ZipWriter& zip, std::string_view name, std::string_view compressed, uint32_t crc,
                 uint64_t size) {
  ZipEntry entry{std::string(name), crc, compressed.size(), size, zip.offset, false};
  zip.entries.push_back(entry);
  return writeLocalHeader(zip, entry) && zipWrite(zip, compressed.data(), compressed.size());
}

bool zipBeginStreamed(ZipWriter& zip, std::string_view name) {
  ZipEntry entry{std::string(name), 0, 0, 0, zip.offset, true};
  zip.entries.push_back(entry);
  return writeLocalHeader(zip, entry);
}

bool zipEndStreamed(ZipWriter& zip, uint32_t crc, uint64_t compressed, uint64_t size) {
  ZipEntry& entry = zip.entries.back();
  entry.crc = crc;
  entry.compressed = compressed;
  entry.size = size;
  std::string descriptor;
  put32(descriptor, 0x08074B50);
  put32(descriptor, crc);
  put32(descriptor, compressed);
  put32(descriptor, size);
  return writeString(zip, descriptor);
}

bool zipFinish(ZipWriter& zip) {
  const uint64_t directoryOffset = zip.offset;
  const uint64_t limit = zip.zip64From;
  std::string directory;
  for (const ZipEntry& entry : zip.entries) {
    const bool farOffset = entry.offset >= limit;
    put32(directory, 0x02014B50);
    put16(directory, farOffset ? kZip64Version : kVersion);  // made by: MS-DOS
    put16(directory, farOffset ? kZip64Version : kVersion);
    put16(directory, entry.descriptor ? kDataDescriptorFlag : 0);
    put16(directory, kDeflated);
    put16(directory, kDosTime);
    put16(directory, kDosDate);
    put32(directory, entry.crc);
    put32(directory, entry.compressed);
    put32(directory, entry.size);
    put16(directory, entry.name.size());
    put16(directory, farOffset ? 12 : 0);
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, farOffset ? 0xFFFFFFFF : entry.offset);
    directory += entry.name;
    if (farOffset) {
      put16(directory, 0x0001);
      put16(directory, 8);
      put64(directory, entry.offset);
    }
  }
  const uint64_t count = zip.entries.size();
  const uint64_t directorySize = directory.size();
  const bool zip64 = directoryOffset >= limit || directorySize >= limit || count >= 0xFFFF;
  std::string end;
  if (zip64) {
    const uint64_t recordOffset = directoryOffset + directorySize;
    put32(end, 0x06064B50);
    put64(end, 44);
    put16(end, kZip64Version);
    put16(end, kZip64Version);
    put32(end, 0);
    put32(end, 0);
    put64(end, count);
    put64(end, count);
    put64(end, directorySize);
    put64(end, directoryOffset);
    put32(end, 0x07064B50);
    put32(end, 0);
    put64(end, recordOffset);
    put32(end, 1);
  }
  put32(end, 0x06054B50);
  put16(end, 0);
  put16(end, 0);
  put16(end, zip64 ? 0xFFFF : count);
  put16(end, zip64 ? 0xFFFF : count);
  put32(end, zip64 ? 0xFFFFFFFF : directorySize);
  put32(end, zip64 ? 0xFFFFFFFF : directoryOffset);
  put16(end, 0);
  return writeString(zip, directory) && writeString(zip, end);
}

}  // namespace songconv
