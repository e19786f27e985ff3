// Decoding of GBK byte pairs by glibc's iconv, plus the entries in which the
// compiled table deliberately differs from it. Shared by the table generator
// and the test that cross-checks the compiled table.
#pragma once

#include <cstdint>

namespace songconv {

// The unit that iconv (GBK to UTF-16LE) decodes the pair lead, trail to, or 0
// where iconv decodes it to anything but exactly one UTF-16 unit. Returns
// false when iconv itself cannot be opened.
bool iconvGbkPair(uint8_t lead, uint8_t trail, uint16_t& unit);

// The entry the table holds instead of iconv's answer for this pair, or -1
// when the table keeps iconv's answer.
int32_t gbkOverride(uint8_t lead, uint8_t trail);

}  // namespace songconv
