// Windows-1252 for the bytes 0x80..0x9F; every other byte is the code point
// of the same value. The five bytes the code page leaves undefined (0x81,
// 0x8D, 0x8F, 0x90, 0x9D) are the control characters of the same value, as
// Windows itself converts them, so that every byte has a character.
#pragma once

#include <cstddef>
#include <cstdint>

namespace songconv {

inline constexpr uint8_t kWindows1252First = 0x80;
inline constexpr size_t kWindows1252TableSize = 32;

// clang-format off
inline constexpr uint16_t kWindows1252Table[kWindows1252TableSize] = {
    // 0x80..0x87
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    // 0x88..0x8F
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    // 0x90..0x97
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    // 0x98..0x9F
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
// clang-format on

// The character of byte as Windows-1252 text.
constexpr uint16_t windows1252Unit(uint8_t byte) {
  return byte >= kWindows1252First && byte < kWindows1252First + kWindows1252TableSize
             ? kWindows1252Table[byte - kWindows1252First]
             : byte;
}

}  // namespace songconv
