// The two character tables compiled into the program.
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

// Vietnamese letter code: bytes 0x5E..0x60 take entries 0..2, bytes
// 0x7B..0xFF take entries 3..135; an entry of 0 marks an unmapped byte.
inline constexpr size_t kLetterTableSize = 136;
extern const uint16_t kLetterTable[kLetterTableSize];

static_assert(kGbkTableSize == 24192);
static_assert(kLetterTableSize == 3 + (0xFF - 0x7B + 1));

}  // namespace songconv
