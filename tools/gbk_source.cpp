/*
 * Answers two separate questions about a GBK byte pair: what iconv decodes it to, and which fixed
 * unit, if any, replaces that answer.
 */
#include "gbk_source.h"

#include <iconv.h>

#include <cerrno>

namespace songconv {

bool iconvGbkPair(uint8_t lead, uint8_t trail, uint16_t& unit) {
  // Opened once and kept, so a failed open makes every later call return false too.
  static iconv_t cd = iconv_open("UTF-16LE", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // Resets the shared descriptor, so no state from an earlier pair affects this one.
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
    // Low byte first: bytes 4A 55 give 0x554A.
    unit = static_cast<uint16_t>(static_cast<uint8_t>(out[0]) | static_cast<uint8_t>(out[1]) << 8);
  }
  return true;
}

int32_t gbkOverride(uint8_t lead, uint8_t trail) {
  if (lead == 0xA1 && trail == 0xAA) return 0x2015;
  if (lead == 0xA8 && trail == 0x44) return 0x2014;
  if (lead == 0xA8 && trail == 0xBC) return 0xE7C7;
  if (lead == 0xA8 && trail == 0xBF) return 0xE7C8;
  if (lead == 0xA9 && trail >= 0x89 && trail <= 0x95) return 0xE7E7 + (trail - 0x89);
  if (lead == 0xFE && trail >= 0x50 && trail <= 0x7E) return 0xE815 + (trail - 0x50);
  // Units run on across the skipped trail 0x7F: 0x7E gives 0xE843, 0x80 gives 0xE844.
  if (lead == 0xFE && trail >= 0x80 && trail <= 0xA0) return 0xE844 + (trail - 0x80);
  return -1;
}

}  // namespace songconv
