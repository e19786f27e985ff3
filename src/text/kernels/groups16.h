// The steps of the portable GBK field converter on sixteen bytes of text at a
// time: with SSE2 where the build has it, and in 64-bit words everywhere
// else (the page's WebAssembly build among them). Both give the same bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/sse2.h"

namespace songconv::portable {

#if SONGCONV_SSE2
// Bit i set where byte i of the 16 at text is not printable ASCII (0x20 to
// 0x7E).
inline unsigned otherBytes16(const uint8_t* text) {
  __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  // byte - 0x20 below 0x5F, unsigned, as a signed test on byte - 0xA0.
  __m128i printable = _mm_cmplt_epi8(_mm_sub_epi8(bytes, _mm_set1_epi8(static_cast<char>(0xA0))),
                                     _mm_set1_epi8(static_cast<char>(0x5F - 0x80)));
  return ~static_cast<unsigned>(_mm_movemask_epi8(printable)) & 0xFFFFu;
}

// The 16 bytes at text as 16 units at out, each byte its own unit.
inline void widen16(const uint8_t* text, uint8_t* out) {
  __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16),
                   _mm_unpackhi_epi8(bytes, _mm_setzero_si128()));
}
#else
inline uint64_t loadWord(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Bit i set where byte i of the word (little-endian) is not printable ASCII.
inline unsigned otherBytes8(uint64_t word) {
  constexpr uint64_t kHigh = 0x8080808080808080u;
  const uint64_t low = word & ~kHigh;
  // Each byte's high bit: its low seven bits reach 0x20, or make 0x7F.
  const uint64_t fromSpace = low + 0x6060606060606060u;
  const uint64_t isDelete = low + 0x0101010101010101u;
  const uint64_t printable = ~word & fromSpace & ~isDelete & kHigh;
  // The high bits of the other bytes gathered into the top byte, byte k's
  // into bit 56 + k.
  const uint64_t other = (~printable & kHigh) >> 7;
  return static_cast<unsigned>((other * 0x0102040810204080u) >> 56);
}

inline unsigned otherBytes16(const uint8_t* text) {
  return otherBytes8(loadWord(text)) | otherBytes8(loadWord(text + 8)) << 8;
}

// Four bytes as four 16-bit lanes.
inline uint64_t widen4(uint32_t bytes) {
  uint64_t lanes = bytes;
  lanes = (lanes | lanes << 16) & 0x0000FFFF0000FFFFu;
  return (lanes | lanes << 8) & 0x00FF00FF00FF00FFu;
}

inline void widen16(const uint8_t* text, uint8_t* out) {
  for (size_t k = 0; k < 16; k += 4) {
    uint32_t four;
    std::memcpy(&four, text + k, 4);
    const uint64_t lanes = widen4(four);
    std::memcpy(out + 2 * k, &lanes, 8);
  }
}
#endif

}  // namespace songconv::portable
