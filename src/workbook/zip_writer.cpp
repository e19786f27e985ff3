#include "workbook/zip_writer.h"

namespace songconv {

namespace {

// The records' signatures.
constexpr uint32_t kLocalHeaderSignature = 0x04034B50;     // PK\3\4
constexpr uint32_t kDataDescriptorSignature = 0x08074B50;  // PK\7\8
constexpr uint32_t kCentralHeaderSignature = 0x02014B50;   // PK\1\2
constexpr uint32_t kZip64EndSignature = 0x06064B50;        // PK\6\6
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;    // PK\6\7
constexpr uint32_t kEndSignature = 0x06054B50;             // PK\5\6

// What a 32-bit or 16-bit field holds when its value is in the Zip64
// records instead.
constexpr uint32_t kInZip64 = 0xFFFFFFFF;
constexpr uint16_t kCountInZip64 = 0xFFFF;
// The Zip64 extra field of a central header: its tag, and the bytes of its
// one value (the local header's offset).
constexpr uint16_t kZip64ExtraTag = 0x0001;
constexpr uint16_t kZip64OffsetBytes = 8;
constexpr uint16_t kZip64ExtraBytes = 4 + kZip64OffsetBytes;
// The Zip64 end record's bytes after its signature and this size field.
constexpr uint64_t kZip64EndRecordRest = 44;
// Disks: every part is on the one and only disk.
constexpr uint32_t kDiskCount = 1;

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
  put32(head, kLocalHeaderSignature);
  put16(head, kVersion);
  put16(head, entry.descriptor ? kDataDescriptorFlag : 0);
  put16(head, kDeflated);
  put16(head, kDosTime);
  put16(head, kDosDate);
  put32(head, entry.crc);
  put32(head, entry.compressed);
  put32(head, entry.size);
  put16(head, entry.name.size());
  put16(head, 0);  // no extra field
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
  put32(descriptor, kDataDescriptorSignature);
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
    put32(directory, kCentralHeaderSignature);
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
    put16(directory, farOffset ? kZip64ExtraBytes : 0);
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, farOffset ? kInZip64 : entry.offset);
    directory += entry.name;
    if (farOffset) {
      put16(directory, kZip64ExtraTag);
      put16(directory, kZip64OffsetBytes);
      put64(directory, entry.offset);
    }
  }
  const uint64_t count = zip.entries.size();
  const uint64_t directorySize = directory.size();
  const bool zip64 = directoryOffset >= limit || directorySize >= limit || count >= kCountInZip64;
  std::string end;
  if (zip64) {
    const uint64_t recordOffset = directoryOffset + directorySize;
    put32(end, kZip64EndSignature);
    put64(end, kZip64EndRecordRest);
    put16(end, kZip64Version);  // made by
    put16(end, kZip64Version);  // needed
    put32(end, 0);              // this disk
    put32(end, 0);              // the directory's disk
    put64(end, count);          // entries on this disk
    put64(end, count);          // entries in all
    put64(end, directorySize);
    put64(end, directoryOffset);
    put32(end, kZip64LocatorSignature);
    put32(end, 0);  // the Zip64 end record's disk
    put64(end, recordOffset);
    put32(end, kDiskCount);
  }
  put32(end, kEndSignature);
  put16(end, 0);                              // this disk
  put16(end, 0);                              // the directory's disk
  put16(end, zip64 ? kCountInZip64 : count);  // entries on this disk
  put16(end, zip64 ? kCountInZip64 : count);  // entries in all
  put32(end, zip64 ? kInZip64 : directorySize);
  put32(end, zip64 ? kInZip64 : directoryOffset);
  put16(end, 0);  // comment
  return writeString(zip, directory) && writeString(zip, end);
}

}  // namespace songconv
