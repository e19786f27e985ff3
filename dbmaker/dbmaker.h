// What every program that makes song databases shares: the tests, the
// Windows comparison (make_random_databases.cpp), the page's tests
// (make_web_test_dbs.cpp), the benchmark (gen_bench_db.cpp), the demo
// (make_sample_db.cpp) and the fuzzer's seeds (make_fuzz_seeds.cpp), all
// in this folder. A small deterministic random generator; random fields,
// records and databases of every list form, with zero bytes, line breaks,
// unmapped codes, foreign tags and cuts; and the writing of a database
// file. Records are encoded by encodeRecord (songlist/record_layout.h).
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "songlist/language_table.h"
#include "songlist/record_layout.h"

namespace songconv::testing {

// xorshift64: the same numbers on every machine, for every seed.
struct Random {
  uint64_t state = 0x9E3779B97F4A7C15u;
  Random() = default;
  explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15u + 1) {}
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state >> 32);
  }
  uint32_t below(uint32_t n) { return next() % n; }
  bool chance(uint32_t percent) { return below(100) < percent; }
};

// Bytes of one field, mixing the byte values that matter to the readers and
// the conversions.
inline std::string randomField(Random& r) {
  size_t length = r.chance(5) ? 255 - r.below(3) : r.chance(30) ? r.below(40) : r.below(12);
  std::string bytes;
  while (bytes.size() < length) {
    switch (r.below(9)) {
      case 0:
        bytes += static_cast<char>(r.below(256));
        break;
      case 1:
        bytes += "\n\r\0"[r.below(3)];
        break;
      case 2:
        bytes += r.chance(50) ? '\x5F' : '\x8E';
        break;
      case 3:
        bytes += '"';
        break;
      case 4:  // a GBK pair, mapped or not
        bytes += static_cast<char>(0x81 + r.below(0x7F));
        bytes += static_cast<char>(0x40 + r.below(0xC0));
        break;
      case 5:
        bytes += static_cast<char>(0xB0 + r.below(0x27));
        bytes += static_cast<char>(0xA1 + r.below(0x5E));
        break;
      default:
        bytes += static_cast<char>(0x20 + r.below(0x5F));
        break;
    }
  }
  bytes.resize(length);
  return bytes;
}

// Appends records random records of entry's list to db, with random bytes
// where the layout leaves bytes uninterpreted.
inline void appendRandomRecords(Random& r, std::string& db, const LanguageEntry& entry,
                                size_t records) {
  size_t fields = recordLayout(entry.form).fields;
  for (size_t i = 0; i < records; ++i) {
    std::vector<std::string> f;
    for (size_t k = 0; k < fields; ++k) f.push_back(randomField(r));
    db += encodeRecord(entry, f, static_cast<char>(r.next()));
  }
}

// A database holding entry's list of about records records, sometimes ended
// by a foreign tag, sometimes cut at a random byte.
inline std::string randomDatabase(Random& r, const LanguageEntry& entry, size_t records) {
  std::string db(entry.startOffset, '\0');
  // The bytes before the list are never read: make them anything.
  for (size_t i = 0; i < db.size(); i += 1 + r.below(4096)) db[i] = static_cast<char>(r.next());
  size_t listStart = db.size();
  appendRandomRecords(r, db, entry, records);
  switch (r.below(4)) {
    case 0:
      db += encodeListEnd();
      break;
    case 1:
      break;  // ends where a record would begin
    case 2:   // cut anywhere in the list
      db.resize(listStart + r.below(static_cast<uint32_t>(db.size() - listStart + 1)));
      break;
    default:  // cut inside the last record
      if (db.size() > listStart) db.resize(db.size() - 1 - r.below(8));
      break;
  }
  return db;
}

// Writes bytes to a new file at path; false, after a line on standard error
// ("program: path: reason"), when that fails.
inline bool writeDatabaseFile(const char* program, const std::string& path,
                              const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  bool written =
      file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (file != nullptr && std::fclose(file) != 0) written = false;
  if (!written) std::fprintf(stderr, "%s: %s: %s\n", program, path.c_str(), std::strerror(errno));
  return written;
}

}  // namespace songconv::testing
