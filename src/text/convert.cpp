#include "text/convert.h"

#include "text/tables/tables.h"

namespace songconv {

int convertRaw(const uint8_t* text, size_t length, ConvertedText& out) {
  size_t n = 0;
  size_t i = 0;
  for (; i + 1 < length; i += 2) out.units[n++] = static_cast<uint16_t>(text[i] | text[i + 1] << 8);
  if (i < length) out.units[n++] = text[i];
  out.units[n] = 0;
  return 0;
}

int convertLetterTable(const uint8_t* text, size_t length, ConvertedText& out) {
  int replaced = 0;
  for (size_t i = 0; i < length; ++i) {
    uint8_t c = text[i];
    uint16_t unit = c;
    if (c >= 0x5E && c <= 0x60) {
      unit = kLetterTable[c - 0x5E];
    } else if (c >= 0x7B) {
      unit = kLetterTable[c - 0x78];
    }
    if (unit == 0) {
      unit = kReplacementUnit;
      ++replaced;
    }
    out.units[i] = unit;
  }
  out.units[length] = 0;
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
  return replaced;
}

int convertText(TextKind kind, const uint8_t* text, size_t length, ConvertedText& out) {
  switch (kind) {
    case kLetterTableKind:
      return convertLetterTable(text, length, out);
    case kGbkKind:
      return convertGbk(text, length, out);
    default:
      return convertRaw(text, length, out);
  }
}

}  // namespace songconv
