/*
 * Turns field text, either UTF-16 units or Windows-1252 bytes, into UTF-8 in the caller's buffer,
 * with or without doubled quotation marks. Both UTF-16 functions share one template, whose flag
 * settles the doubling at compile time. The Windows-1252 CSV form copies from a table built at
 * compile time, while its plain form encodes byte by byte. No function checks the room at out or
 * writes a terminator, so the returned count is the sole mark of the end.
 */
#include "text/csv_text.h"

#include <array>

#include "text/tables/windows1252_table.h"

namespace songconv {

namespace {

// The UTF-8 bytes of code point (below 0x110000) at out; returns how many.
constexpr size_t encodeUtf8(uint32_t point, uint8_t* out) {
  if (point < 0x80) {
    out[0] = static_cast<uint8_t>(point);
    return 1;
  }
  if (point < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | point >> 6);
    out[1] = static_cast<uint8_t>(0x80 | (point & 0x3F));
    return 2;
  }
  // U+20AC takes this branch: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC.
  if (point < 0x10000) {
    out[0] = static_cast<uint8_t>(0xE0 | point >> 12);
    out[1] = static_cast<uint8_t>(0x80 | (point >> 6 & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (point & 0x3F));
    return 3;
  }
  out[0] = static_cast<uint8_t>(0xF0 | point >> 18);
  out[1] = static_cast<uint8_t>(0x80 | (point >> 12 & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | (point >> 6 & 0x3F));
  out[3] = static_cast<uint8_t>(0x80 | (point & 0x3F));
  return 4;
}

// The CSV text of each byte value read as Windows-1252, so that a byte is
// written by one look-up.
struct CsvBytes {
  uint8_t length;
  uint8_t bytes[kMaxCsvBytesPerUnit];
};

constexpr std::array<CsvBytes, 256> windows1252CsvBytes() {
  std::array<CsvBytes, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    CsvBytes& entry = table[byte];
    if (byte == '"') {
      entry = CsvBytes{2, {'"', '"', 0}};
    } else {
      // Windows-1252 characters all lie below U+10000, so the four-byte branch, which would
      // overrun bytes, is not reached.
      entry.length = static_cast<uint8_t>(
          encodeUtf8(windows1252Unit(static_cast<uint8_t>(byte)), entry.bytes));
    }
  }
  return table;
}
constexpr std::array<CsvBytes, 256> kWindows1252CsvBytes = windows1252CsvBytes();

// The UTF-8 bytes of units at out, a quotation mark doubled when
// kDoubleQuotes is set.
template <bool kDoubleQuotes>
size_t putUtf16AsUtf8(const ConvertedText& units, uint8_t* out, int& replaced) {
  size_t n = 0;
  for (size_t i = 0; i < units.length; ++i) {
    uint16_t unit = unitAt(units, i);
    if (unit < 0x80) {
      out[n++] = static_cast<uint8_t>(unit);
      if (kDoubleQuotes && unit == '"') out[n++] = '"';
      continue;
    }
    uint32_t point = unit;
    if (isHighSurrogate(unit) && i + 1 < units.length && isLowSurrogate(unitAt(units, i + 1))) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra ++i then steps over the low half.
      point = 0x10000 + ((point - 0xD800) << 10) + (unitAt(units, i + 1) - 0xDC00u);
      ++i;
    } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      point = kReplacementUnit;
      // Added to the caller's count, which is not reset here.
      ++replaced;
    }
    n += encodeUtf8(point, out + n);
  }
  return n;
}

}  // namespace

size_t putUtf16AsCsvText(const ConvertedText& units, uint8_t* out, int& replaced) {
  return putUtf16AsUtf8<true>(units, out, replaced);
}

size_t putUtf16AsText(const ConvertedText& units, uint8_t* out, int& replaced) {
  return putUtf16AsUtf8<false>(units, out, replaced);
}

size_t putWindows1252AsText(const uint8_t* text, size_t length, uint8_t* out) {
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) n += encodeUtf8(windows1252Unit(text[i]), out + n);
  return n;
}

size_t putWindows1252AsCsvText(const uint8_t* text, size_t length, uint8_t* out) {
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) {
    const CsvBytes& entry = kWindows1252CsvBytes[text[i]];
    // Always three bytes copied; only length of them count.
    out[n] = entry.bytes[0];
    // The next entry overwrites the surplus. Since n grows by at most three per byte, even the
    // last copy ends within 3 * length.
    out[n + 1] = entry.bytes[1];
    out[n + 2] = entry.bytes[2];
    n += entry.length;
  }
  return n;
}

}  // namespace songconv
