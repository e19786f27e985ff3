// Decoding of GBK byte pairs by glibc's iconv, plus the entries in which the
// compiled table deliberately differs from it, read from a changes file
// (tools/gbk/gbk-changes.tsv). Shared by the table generator and the test
// that cross-checks the compiled table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace songconv {

// The unit that iconv (GBK to UTF-16LE) decodes the pair lead, trail to, or 0
// where iconv decodes it to anything but exactly one UTF-16 unit. Returns
// false when iconv itself cannot be opened.
bool iconvGbkPair(uint8_t lead, uint8_t trail, uint16_t& unit);

// One row of the changes file: the pairs lead, trailFirst..trailLast take the
// units firstUnit, firstUnit + 1, ... in order.
struct GbkChange {
  uint8_t lead;
  uint8_t trailFirst;
  uint8_t trailLast;
  uint16_t firstUnit;
  // What iconv gives for the pair as the file states it, or -1 for none.
  int32_t iconvUnit;
};

inline constexpr size_t kMaxGbkChanges = 64;
inline constexpr size_t kMaxGbkChangesFileSize = 16 * 1024;

struct GbkChanges {
  GbkChange rows[kMaxGbkChanges];
  size_t count;
};

// Parses the text of a changes file. On failure returns false with
// "line N: reason" in error.
bool parseGbkChanges(const char* text, size_t length, GbkChanges& changes, char* error,
                     size_t errorSize);

// Reads and parses the changes file at path. On failure returns false with
// "PATH: reason" in error.
bool readGbkChanges(const char* path, GbkChanges& changes, char* error, size_t errorSize);

// The row that covers the pair, or nullptr when the table keeps iconv's answer.
const GbkChange* gbkChangeFor(const GbkChanges& changes, uint8_t lead, uint8_t trail);

// The entry the table holds instead of iconv's answer for this pair, or -1
// when the table keeps iconv's answer.
int32_t gbkOverride(const GbkChanges& changes, uint8_t lead, uint8_t trail);

}  // namespace songconv
