/*
 * Converts single GBK byte pairs through iconv, and reads a tab-separated table of changes that
 * says where some pairs should map instead. Table text passes from readGbkChanges to
 * parseGbkChanges, which cuts it into lines, has parseRow check each data row, and stores the
 * result in the caller's GbkChanges. Lookups then scan those rows in order. Nothing here applies
 * the changes to iconv's answer: iconvGbkPair and gbkOverride work independently, and the caller
 * combines them.
 */
#include "gbk_source.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace songconv {

// False means only that the converter could not be opened. A pair without a one-unit mapping still
// returns true, with unit 0.
bool iconvGbkPair(uint8_t lead, uint8_t trail, uint16_t& unit) {
  static iconv_t cd = iconv_open("UTF-16LE", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // The descriptor is kept between calls, so its state is reset first; otherwise an earlier pair
  // could affect this one.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
  char out[8];
  char* inp = in;
  char* outp = out;
  size_t inLeft = sizeof in;
  size_t outLeft = sizeof out;
  size_t rc = iconv(cd, &inp, &inLeft, &outp, &outLeft);
  unit = 0;
  // Only a pair consumed whole into exactly one unit is a table entry.
  if (rc != static_cast<size_t>(-1) && inLeft == 0 && sizeof out - outLeft == 2) {
    // UTF-16LE puts the low byte first: 00 4E becomes 0x4E00.
    unit = static_cast<uint16_t>(static_cast<uint8_t>(out[0]) | static_cast<uint8_t>(out[1]) << 8);
  }
  return true;
}

namespace {

// One field of a row: the bytes [begin, end).
struct Span {
  const char* begin;
  const char* end;
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Exactly `digits` hex digits from p; -1 when they are not all hex digits.
int32_t hexValue(const char* p, int digits) {
  // The caller checks that enough characters exist. At most four digits are asked for, so a value
  // never exceeds 0xFFFF and -1 stays free to mean failure.
  int32_t value = 0;
  for (int i = 0; i < digits; ++i) {
    int d = hexDigit(p[i]);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

bool isField(Span s, const char* text) {
  size_t n = std::strlen(text);
  return static_cast<size_t>(s.end - s.begin) == n && std::memcmp(s.begin, text, n) == 0;
}

// A byte written as two hex digits.
int32_t parseByte(Span s) {
  return s.end - s.begin == 2 ? hexValue(s.begin, 2) : -1;
}

// A unit written as U+ and four hex digits.
int32_t parseUnit(Span s) {
  if (s.end - s.begin != 6 || s.begin[0] != 'U' || s.begin[1] != '+') return -1;
  return hexValue(s.begin + 2, 4);
}

// Parses one data row into change; returns the reason it is wrong, or nullptr.
const char* parseRow(const char* begin, const char* end, GbkChange& change) {
  constexpr int kFields = 5;
  Span fields[kFields];
  int count = 0;
  const char* start = begin;
  for (const char* p = begin;; ++p) {
    // The end is tested before the character is read, and it closes the last field just as a tab
    // does, so empty fields count too.
    if (p == end || *p == '\t') {
      if (count == kFields) return "more than 5 tab-separated fields";
      fields[count++] = Span{start, p};
      start = p + 1;
      if (p == end) break;
    }
  }
  if (count != kFields) return "fewer than 5 tab-separated fields";

  int32_t lead = parseByte(fields[0]);
  if (lead < 0x81 || lead > 0xFE) return "lead byte is not two hex digits from 81 to FE";

  Span trails = fields[1];
  int32_t first = -1;
  int32_t last = -1;
  // A lone byte is a run of one; "40-7E" gives 0x40 and 0x7E. Any other shape leaves both at -1,
  // which the range test below refuses.
  if (trails.end - trails.begin == 2) {
    first = last = parseByte(trails);
  } else if (trails.end - trails.begin == 5 && trails.begin[2] == '-') {
    first = parseByte(Span{trails.begin, trails.begin + 2});
    last = parseByte(Span{trails.begin + 3, trails.end});
  }
  if (first < 0x40 || last < 0x40) return "trail bytes are not XX or XX-YY, hex from 40 to FF";
  if (first > last) return "trail byte run ends before it begins";

  int32_t unit = parseUnit(fields[2]);
  if (unit < 0) return "unit is not U+ and four hex digits";
  // Units rise in step with trail bytes: a run 40-42 from U+FFFE would reach 0x10000 and is
  // refused.
  if (unit + (last - first) > 0xFFFF) return "units of the run go past U+FFFF";

  int32_t fromIconv = -1;
  if (!isField(fields[3], "none")) {
    fromIconv = parseUnit(fields[3]);
    if (fromIconv < 0) return "iconv's answer is not none or U+ and four hex digits";
    if (first != last) return "iconv's answer can be a unit only for a single pair";
  }

  if (fields[4].begin == fields[4].end) return "no reason given";

  change = GbkChange{static_cast<uint8_t>(lead), static_cast<uint8_t>(first),
                     static_cast<uint8_t>(last), static_cast<uint16_t>(unit), fromIconv};
  return nullptr;
}

}  // namespace

// Stops at the first bad row, leaving the rows before it in changes, so the contents count only
// when this returns true.
bool parseGbkChanges(const char* text, size_t length, GbkChanges& changes, char* error,
                     size_t errorSize) {
  changes.count = 0;
  const char* p = text;
  const char* end = text + length;
  // Comment and blank lines are counted too, so the number in a message matches the file.
  for (int line = 1; p < end; ++line) {
    const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', end - p));
    if (lineEnd == nullptr) lineEnd = end;
    const char* rowEnd = lineEnd > p && lineEnd[-1] == '\r' ? lineEnd - 1 : lineEnd;
    if (rowEnd > p && *p != '#') {
      GbkChange change{};
      const char* reason = parseRow(p, rowEnd, change);
      if (reason == nullptr && changes.count == kMaxGbkChanges) reason = "too many rows";
      for (size_t i = 0; reason == nullptr && i < changes.count; ++i) {
        const GbkChange& other = changes.rows[i];
        // Two inclusive runs overlap when each begins no later than the other ends: 40-50 and
        // 50-60 share 50.
        if (other.lead == change.lead && other.trailFirst <= change.trailLast &&
            change.trailFirst <= other.trailLast) {
          reason = "pairs already listed on an earlier row";
        }
      }
      if (reason != nullptr) {
        std::snprintf(error, errorSize, "line %d: %s", line, reason);
        return false;
      }
      changes.rows[changes.count++] = change;
    }
    p = lineEnd + 1;
  }
  return true;
}

bool readGbkChanges(const char* path, GbkChanges& changes, char* error, size_t errorSize) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::snprintf(error, errorSize, "%s: %s", path, std::strerror(errno));
    return false;
  }
  // One byte more than allowed, to tell a file that is too large.
  char text[kMaxGbkChangesFileSize + 1];
  size_t length = std::fread(text, 1, sizeof text, file);
  bool readFailed = std::ferror(file) != 0;
  // Saved before fclose, which may change errno.
  int readErrno = errno;
  std::fclose(file);
  if (readFailed) {
    std::snprintf(error, errorSize, "%s: %s", path, std::strerror(readErrno));
    return false;
  }
  if (length > kMaxGbkChangesFileSize) {
    std::snprintf(error, errorSize, "%s: larger than %zu bytes", path, kMaxGbkChangesFileSize);
    return false;
  }
  char reason[128];
  if (!parseGbkChanges(text, length, changes, reason, sizeof reason)) {
    std::snprintf(error, errorSize, "%s: %s", path, reason);
    return false;
  }
  return true;
}

const GbkChange* gbkChangeFor(const GbkChanges& changes, uint8_t lead, uint8_t trail) {
  for (size_t i = 0; i < changes.count; ++i) {
    const GbkChange& row = changes.rows[i];
    if (row.lead == lead && trail >= row.trailFirst && trail <= row.trailLast) return &row;
  }
  return nullptr;
}

// For a row with trails 41-43 from U+2170, trail 43 gives 0x2170 + 2 = 0x2172. No unit is
// negative, so -1 clearly means that no row covers the pair.
int32_t gbkOverride(const GbkChanges& changes, uint8_t lead, uint8_t trail) {
  const GbkChange* row = gbkChangeFor(changes, lead, trail);
  return row == nullptr ? -1 : row->firstUnit + (trail - row->trailFirst);
}

}  // namespace songconv
