#include "text/convert.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "text/tables/letter_table.h"
#include "text/tables/tables.h"

namespace songconv {

int convertRaw(const uint8_t* text, size_t length, ConvertedText& out) {
  size_t n = (length + 1) / 2;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out.units, text, length & ~size_t{1});
  } else {
    for (size_t i = 0; i + 1 < length; i += 2) {
      out.units[i / 2] = static_cast<uint16_t>(text[i] | text[i + 1] << 8);
    }
  }
  if (length % 2 != 0) out.units[n - 1] = text[length - 1];
  out.units[n] = 0;
  out.length = n;
  return 0;
}

namespace {

// kLetterTable spread over all 256 byte values, so that a byte is converted by
// one look-up: bytes outside the table's ranges stand for themselves.
constexpr std::array<uint16_t, 256> letterUnits() {
  std::array<uint16_t, 256> units{};
  for (int c = 0; c < 256; ++c) {
    units[c] = static_cast<uint16_t>(c);
    if (c >= 0x5E && c <= 0x60) units[c] = kLetterTable[c - 0x5E];
    if (c >= 0x7B) units[c] = kLetterTable[c - 0x78];
  }
  return units;
}
constexpr std::array<uint16_t, 256> kLetterUnits = letterUnits();

}  // namespace

int convertLetterTable(const uint8_t* text, size_t length, ConvertedText& out) {
  int replaced = 0;
  for (size_t i = 0; i < length; ++i) {
    uint16_t unit = kLetterUnits[text[i]];
    replaced += unit == 0;
    out.units[i] = unit == 0 ? kReplacementUnit : unit;
  }
  out.units[length] = 0;
  out.length = length;
  return replaced;
}

int convertGbk(const uint8_t* text, size_t length, ConvertedText& out) {
  int replaced = 0;
  size_t n = 0;
  size_t i = 0;
  while (i < length) {
    uint8_t lead = text[i];
    if (lead >= 0x20 && lead <= 0x7E) {
      out.units[n++] = lead;
      ++i;
      continue;
    }
    if (i + 1 == length) break;  // a lone non-printable last byte is dropped
    uint8_t trail = text[i + 1];
    // No range test on the trail byte: one below 0x40 selects an entry of the
    // row before, as the index formula gives.
    long index = (static_cast<long>(lead) - 0x81) * static_cast<long>(kGbkColumns) +
                 (static_cast<long>(trail) - 0x40);
    if (index < 0 || index >= static_cast<long>(kGbkTableSize)) {
      out.units[n++] = lead;
      ++i;
      continue;
    }
    uint16_t unit = kGbkTable[index];
    if (unit != 0) {
      out.units[n++] = unit;
      i += 2;
      continue;
    }
    // An unmapped pair: replace it, and give an ASCII trail byte its own turn.
    out.units[n++] = kReplacementUnit;
    ++replaced;
    i += trail < 0x80 ? 1 : 2;
  }
  out.units[n] = 0;
  out.length = n;
  return replaced;
}

}  // namespace songconv
