// The GBK table compiled into the program (its data is generated).
#pragma once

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

}  // namespace songconv
