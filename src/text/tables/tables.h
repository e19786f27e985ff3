// The GBK table compiled into the program (its data is generated).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace songconv {

// GBK pairs: 126 rows (lead bytes 0x81..0xFE) of 192 columns (trail bytes
// 0x40..0xFF); an entry of 0 marks a pair that encodes nothing.
inline constexpr size_t kGbkRows = 126;
inline constexpr size_t kGbkColumns = 192;
inline constexpr size_t kGbkTableSize = kGbkRows * kGbkColumns;
extern const uint16_t kGbkTable[kGbkTableSize];

static_assert(kGbkTableSize == 24192);

// Every two bytes read as one little-endian 16-bit number, lead | trail << 8,
// give the unit of the pair when it is a plain mapped pair: a lead byte from
// 0x81 up, an index inside kGbkTable, a non-zero entry, and a trail byte that
// is not 0x00, 0x0A or 0x0D (which end or change a field's text). Every other
// number gives 0: such a pair takes the exact path of convertGbk.
using GbkPairTable = std::array<uint16_t, 65536>;
extern const GbkPairTable kGbkPairs;

constexpr GbkPairTable gbkPairTable(const uint16_t (&table)[kGbkTableSize]) {
  GbkPairTable pairs{};
  for (size_t lead = 0x81; lead <= 0xFF; ++lead) {
    for (size_t trail = 1; trail <= 0xFF; ++trail) {
      if (trail == 0x0A || trail == 0x0D) continue;
      // The index formula of the exact path, without a range test on the trail.
      size_t index = (lead - 0x81) * kGbkColumns + trail;
      if (index < 0x40 || index - 0x40 >= kGbkTableSize) continue;
      pairs[lead | trail << 8] = table[index - 0x40];
    }
  }
  return pairs;
}

}  // namespace songconv
