// The GBK table compiled into the program (its data is generated), and the
// table of every two-byte number that the fast conversions look up.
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

// The index in kGbkTable of the pair lead, trail. No range test on the
// trail byte: one below 0x40 selects an entry of the row before. An index
// outside 0..kGbkTableSize-1 is no pair of the table.
constexpr long gbkIndex(uint8_t lead, uint8_t trail) {
  return (long{lead} - 0x81) * static_cast<long>(kGbkColumns) + (long{trail} - 0x40);
}

// Every two bytes read as one little-endian 16-bit number, lead | trail << 8,
// give the unit of the pair when it is a plain mapped pair: a lead byte from
// 0x81 up, an index inside kGbkTable, a non-zero entry, and a trail byte that
// is not 0x00, 0x0A or 0x0D (which end or change a field's text). A printable
// ASCII byte gives itself whatever byte follows it, so that one look-up at
// any character's first byte gives its unit. Every other number gives 0:
// such a character takes the exact path of convertGbk. Padded past the last
// entry, so that a 32-bit load of any entry stays inside.
inline constexpr size_t kGbkPairCount = 65536;
inline constexpr size_t kGbkPairPadding = 2;
struct alignas(64) GbkPairTable {
  uint16_t units[kGbkPairCount + kGbkPairPadding];
  constexpr uint16_t operator[](size_t key) const { return units[key]; }
};
extern const GbkPairTable kGbkPairs;

constexpr GbkPairTable gbkPairTable(const uint16_t (&table)[kGbkTableSize]) {
  GbkPairTable pairs{};
  for (size_t ascii = 0x20; ascii <= 0x7E; ++ascii) {
    for (size_t next = 0; next <= 0xFF; ++next)
      pairs.units[ascii | next << 8] = static_cast<uint16_t>(ascii);
  }
  for (size_t lead = 0x81; lead <= 0xFF; ++lead) {
    for (size_t trail = 1; trail <= 0xFF; ++trail) {
      if (trail == 0x0A || trail == 0x0D) continue;
      long index = gbkIndex(static_cast<uint8_t>(lead), static_cast<uint8_t>(trail));
      if (index < 0 || index >= static_cast<long>(kGbkTableSize)) continue;
      pairs.units[lead | trail << 8] = table[index];
    }
  }
  return pairs;
}

}  // namespace songconv
