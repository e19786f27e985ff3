#include "text/convert.h"

#include "text/tables/gbk_table.h"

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

int convertLetterTable(const uint8_t* text, size_t length, ConvertedText& out) {
  // Every byte is converted; whether one would need cleaning does not matter
  // to a text that has been cleaned.
  int replaced = 0;
  convertPlainLetterTable(text, length, out, replaced);
  return replaced;
}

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
    long index = gbkIndex(lead, trail);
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

}  // namespace songconv
