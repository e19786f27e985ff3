#include "text/csv_text.h"

#include <array>

#include "text/tables/windows1252_table.h"
#include "text/utf8.h"

namespace songconv {

namespace {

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
  for (size_t i = 0; i < units.length;) {
    const uint16_t unit = unitAt(units, i);
    if (unit < 0x80) {
      out[n++] = static_cast<uint8_t>(unit);
      if (kDoubleQuotes && unit == '"') out[n++] = '"';
      ++i;
      continue;
    }
    const bool hasNext = i + 1 < units.length;
    size_t used = 1;
    uint32_t point = codePointOf(unit, hasNext, hasNext ? unitAt(units, i + 1) : 0, used);
    if (isSurrogate(point)) {
      point = kReplacementUnit;
      ++replaced;
    }
    n += encodeUtf8(point, out + n);
    i += used;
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
