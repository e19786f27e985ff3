// Lead bytes from the mask of the bytes of a GBK text that are not printable
// ASCII, for the kernels that take many bytes at a time.
#pragma once

#include <cstdint>

namespace songconv {

// other has bit i set where byte i is not printable ASCII, and bit 0 is the
// first byte of a character. Each run of such bytes begins a character, and
// its 1st, 3rd, ... bytes are lead bytes, each followed by its trail (the
// trail of a run's last lead is the ASCII byte after the run). Returns the
// lead bytes' bits. Adding each run's first bit to the mask clears the runs
// that begin at an even position and no other bits.
// (A run that reaches bit 63 carries out of the word, which clears it too.)
inline uint64_t leadBytes(uint64_t other) {
  constexpr uint64_t kEven = 0x5555555555555555u;
  uint64_t runStarts = other & ~(other << 1);
  uint64_t evenRuns = other & ~(other + (runStarts & kEven));
  uint64_t oddRuns = other & ~evenRuns;
  return (evenRuns & kEven) | (oddRuns & ~kEven);
}

}  // namespace songconv
