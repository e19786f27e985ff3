#include "text/convert.h"

#include <array>

#include "text/tables/letter_table.h"
#include "text/tables/tables.h"

namespace songconv {

int convertRaw(const uint8_t* text, size_t length, ConvertedText& out) {
  // The units' bytes are the text's bytes, with a zero high byte after an odd
  // last byte.
  std::memcpy(out.bytes, text, length);
  out.length = (length + 1) / 2;
  out.bytes[length] = 0;
  storeUnit(out, out.length, 0);
  return 0;
}

namespace {

// kLetterTable spread over all 256 byte values, so that a byte is converted by
// one look-up: bytes outside the table's ranges stand for themselves.
constexpr std::array<uint16_t, 256> letterUnits() {
  std::array<uint16_t, 256> units{};
  for (int c = 0; c < 256; ++c) units[c] = letterTableUnit(static_cast<uint8_t>(c));
  return units;
}
constexpr std::array<uint16_t, 256> kLetterUnits = letterUnits();

}  // namespace

int convertLetterTable(const uint8_t* text, size_t length, ConvertedText& out) {
  // Through a local pointer: a store through out.bytes could change out.
  uint8_t* units = out.bytes;
  int replaced = 0;
  for (size_t i = 0; i < length; ++i) {
    uint16_t unit = kLetterUnits[text[i]];
    replaced += unit == 0;
    putUnit(units + 2 * i, unit == 0 ? kReplacementUnit : unit);
  }
  putUnit(units + 2 * length, 0);
  out.length = length;
  return replaced;
}

namespace {

// The rules of the conversion, byte by byte: every text takes this path when
// the faster ones below meet a byte they do not handle.
int convertGbkExact(const uint8_t* text, size_t length, ConvertedText& out) {
  int replaced = 0;
  size_t n = 0;
  size_t i = 0;
  while (i < length) {
    uint8_t lead = text[i];
    if (lead >= 0x20 && lead <= 0x7E) {
      storeUnit(out, n++, lead);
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
      storeUnit(out, n++, lead);
      ++i;
      continue;
    }
    uint16_t unit = kGbkTable[index];
    if (unit != 0) {
      storeUnit(out, n++, unit);
      i += 2;
      continue;
    }
    // An unmapped pair: replace it, and give an ASCII trail byte its own turn.
    storeUnit(out, n++, kReplacementUnit);
    ++replaced;
    i += trail < 0x80 ? 1 : 2;
  }
  storeUnit(out, n, 0);
  out.length = n;
  return replaced;
}

}  // namespace

int convertGbk(const uint8_t* text, size_t length, ConvertedText& out) {
  if (convertPlainGbk(text, length, out)) return 0;
  return convertGbkExact(text, length, out);
}

}  // namespace songconv
