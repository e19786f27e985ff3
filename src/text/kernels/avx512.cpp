// The AVX-512 kernel (F, BW, VL, VBMI, VBMI2, with BMI1 and BMI2), for the
// letter code: byte permutes of the table's low bytes, high bytes and
// flags. Records of five fields whose body fits in 64 bytes, as most do,
// are taken whole, the others field by field, 64 bytes at a time. GBK text
// goes to the portable kernel, whose steps are as fast as gathers there.
// GCC 12 warns of the undefined vectors inside its own AVX-512 intrinsics.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <array>
#include <cstring>

#include "text/kernels/portable_fields.h"
#include "text/kernels/target_region.h"

namespace songconv::avx512 {

namespace {

// The letter table split into the byte planes the permutes look up: the
// units' low and high bytes, and the flags (1: unmapped, 2: to clean).
struct LetterPlanes {
  alignas(64) uint8_t low[256];
  alignas(64) uint8_t high[256];
  alignas(64) uint8_t flags[256];
};

constexpr LetterPlanes letterPlanes() {
  LetterPlanes planes{};
  for (size_t c = 0; c < 256; ++c) {
    uint32_t entry = kLetterEntries[c];
    planes.low[c] = static_cast<uint8_t>(entry);
    planes.high[c] = static_cast<uint8_t>(entry >> 8);
    planes.flags[c] = static_cast<uint8_t>(((entry & kUnmappedFlag) != 0 ? 1 : 0) |
                                           ((entry & kCleanFlag) != 0 ? 2 : 0));
  }
  return planes;
}

constexpr LetterPlanes kLetterPlanes = letterPlanes();

// Byte indices that interleave 32 low bytes (0..63) with 32 high bytes
// (64..127) into 32 units: the first and the second half of 64 bytes.
constexpr std::array<uint8_t, 64> interleave(uint8_t first) {
  std::array<uint8_t, 64> indices{};
  for (uint8_t k = 0; k < 32; ++k) {
    indices[2 * k] = static_cast<uint8_t>(first + k);
    indices[2 * k + 1] = static_cast<uint8_t>(64 + first + k);
  }
  return indices;
}
alignas(64) constexpr std::array<uint8_t, 64> kInterleaveFirst = interleave(0);
alignas(64) constexpr std::array<uint8_t, 64> kInterleaveSecond = interleave(32);

// The lane numbers of 32 units.
constexpr std::array<uint16_t, 32> lanes() {
  std::array<uint16_t, 32> numbers{};
  for (uint16_t i = 0; i < 32; ++i) numbers[i] = i;
  return numbers;
}
alignas(64) constexpr std::array<uint16_t, 32> kLanes = lanes();

}  // namespace

SONGCONV_TARGET_REGION("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")

namespace {

inline __m512i load64(const void* p) {
  return _mm512_loadu_si512(p);
}

inline uint64_t first64(size_t count) {
  return count < 64 ? _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(count)) : ~uint64_t{0};
}

}  // namespace

// The planes stay in registers for the whole line.
struct LetterField {
  __m512i low0, low1, low2, low3, high0, high1, high2, high3, flag0, flag1, flag2, flag3;
  __m512i first, second;

  LetterField()
      : low0(load64(kLetterPlanes.low)),
        low1(load64(kLetterPlanes.low + 64)),
        low2(load64(kLetterPlanes.low + 128)),
        low3(load64(kLetterPlanes.low + 192)),
        high0(load64(kLetterPlanes.high)),
        high1(load64(kLetterPlanes.high + 64)),
        high2(load64(kLetterPlanes.high + 128)),
        high3(load64(kLetterPlanes.high + 192)),
        flag0(load64(kLetterPlanes.flags)),
        flag1(load64(kLetterPlanes.flags + 64)),
        flag2(load64(kLetterPlanes.flags + 128)),
        flag3(load64(kLetterPlanes.flags + 192)),
        first(load64(kInterleaveFirst.data())),
        second(load64(kInterleaveSecond.data())) {}

  // The plane's byte for each byte of text: a permute of each half of the
  // plane, chosen by the byte's top bit.
  static __m512i plane(__m512i bytes, __mmask64 top, __m512i p0, __m512i p1, __m512i p2,
                       __m512i p3) {
    return _mm512_mask_blend_epi8(top, _mm512_permutex2var_epi8(p0, bytes, p1),
                                  _mm512_permutex2var_epi8(p2, bytes, p3));
  }

  bool put(const uint8_t* text, size_t length, uint8_t*& at, int& replaced) {
    uint8_t* units = at;
    int unmapped = 0;
    for (size_t i = 0; i < length; i += 64) {
      uint64_t valid = first64(length - i);
      __m512i bytes = _mm512_maskz_loadu_epi8(valid, text + i);
      __mmask64 top = _mm512_movepi8_mask(bytes);
      __m512i flags = plane(bytes, top, flag0, flag1, flag2, flag3);
      if (_mm512_mask_test_epi8_mask(valid, flags, _mm512_set1_epi8(2)) != 0) return false;
      unmapped += static_cast<int>(
          _mm_popcnt_u64(_mm512_mask_test_epi8_mask(valid, flags, _mm512_set1_epi8(1))));
      __m512i low = plane(bytes, top, low0, low1, low2, low3);
      __m512i high = plane(bytes, top, high0, high1, high2, high3);
      _mm512_storeu_si512(units, _mm512_permutex2var_epi8(low, first, high));
      if (length - i > 32) {
        _mm512_storeu_si512(units + 64, _mm512_permutex2var_epi8(low, second, high));
      }
      units += 2 * (length - i < 64 ? length - i : 64);
    }
    at = units;
    replaced += unmapped;
    return true;
  }
};

// Raw and 8-bit text are copied: the portable copies are as fast.
using portable::GbkField;
using portable::RawField;
using portable::StoredField;

#include "text/kernels/line_loop.h"

namespace {

// Writes the line of five fields whose units lie in the 64 lanes of units0
// and units1, field f's count[f] of them from lane first[f]: each after its
// framing, the line's end after the last. Returns the line's bytes.
[[gnu::always_inline]] inline size_t placeFields(const LineFrame& frame, __m512i units0,
                                                 __m512i units1, const unsigned (&first)[5],
                                                 const unsigned (&count)[5], uint8_t* line) {
  const __m512i iota = load64(kLanes.data());
  uint8_t* out = line;
#pragma GCC unroll 5
  for (size_t f = 0; f < 5; ++f) {
    std::memcpy(out, frame.before[f], LineFrame::kMaxPiece);
    out += frame.beforeLength[f];
    __m512i from = _mm512_add_epi16(iota, _mm512_set1_epi16(static_cast<short>(first[f])));
    _mm512_storeu_si512(out, _mm512_permutex2var_epi16(units0, from, units1));
    if (count[f] > 32) {
      __m512i rest = _mm512_add_epi16(from, _mm512_set1_epi16(32));
      _mm512_storeu_si512(out + 64, _mm512_permutex2var_epi16(units0, rest, units1));
    }
    out += 2 * count[f];
  }
  std::memcpy(out, frame.end, LineFrame::kMaxPiece);
  out += frame.endLength;
  return static_cast<size_t>(out - line);
}

// The line of a record of five letter-code fields whose body fits in 64
// bytes: every byte of the body looked up at once, each field's units then
// moved into place by a permute and stored after its framing.
bool letterShortRecord(const LineFrame& frame, const uint8_t* body, const size_t (&at)[6],
                       uint8_t* line, WholeLine& result) {
  uint64_t lengthBytes = 0;
  for (size_t f = 0; f < 5; ++f) lengthBytes |= uint64_t{1} << at[f];
  uint64_t textBits = first64(at[5]) & ~lengthBytes;
  LetterField planes;
  __m512i bytes = _mm512_maskz_loadu_epi8(first64(at[5]), body);
  __mmask64 top = _mm512_movepi8_mask(bytes);
  __m512i flags = planes.plane(bytes, top, planes.flag0, planes.flag1, planes.flag2, planes.flag3);
  if (_mm512_mask_test_epi8_mask(textBits, flags, _mm512_set1_epi8(2)) != 0) return false;
  int replaced = static_cast<int>(
      _mm_popcnt_u64(_mm512_mask_test_epi8_mask(textBits, flags, _mm512_set1_epi8(1))));
  __m512i low = planes.plane(bytes, top, planes.low0, planes.low1, planes.low2, planes.low3);
  __m512i high = planes.plane(bytes, top, planes.high0, planes.high1, planes.high2, planes.high3);
  __m512i units0 = _mm512_permutex2var_epi8(low, planes.first, high);
  __m512i units1 = _mm512_permutex2var_epi8(low, planes.second, high);
  // One unit per byte: each field's units are where its bytes are.
  unsigned first[5];
  unsigned count[5];
#pragma GCC unroll 5
  for (size_t f = 0; f < 5; ++f) {
    first[f] = static_cast<unsigned>(at[f] + 1);
    count[f] = static_cast<unsigned>(at[f + 1] - at[f] - 1);
  }
  result.lineBytes = placeFields(frame, units0, units1, first, count, line);
  result.bodyBytes = at[5];
  result.replaced = replaced;
  return true;
}

// Where the five fields' length bytes are, and where the body ends; false
// when the body is longer than 64 bytes.
inline bool shortRecord(const uint8_t* body, size_t (&at)[6]) {
  at[0] = 0;
  for (size_t f = 0; f < 5; ++f) at[f + 1] = at[f] + 1 + body[at[f]];
  return at[5] <= 64;
}

}  // namespace

// GBK text takes the portable kernel (the row's encodings): its steps are
// as fast, or faster, than gathers on every list but the mixed one.
inline bool gbkLine(const LineFrame& frame, const uint8_t* body, uint8_t* line, WholeLine& result) {
  return framedLine<GbkField>(frame, body, line, result);
}

inline bool letterLine(const LineFrame& frame, const uint8_t* body, uint8_t* line,
                       WholeLine& result) {
  size_t at[6];
  if (frame.fields == 5 && shortRecord(body, at)) {
    return letterShortRecord(frame, body, at, line, result);
  }
  return framedLine<LetterField>(frame, body, line, result);
}

bool wholeLine(const LineFrame& frame, TextEncoding encoding, const uint8_t* body, uint8_t* line,
               WholeLine& result) {
  return lineOf(frame, encoding, body, line, result);
}

SONGCONV_END_TARGET_REGION

}  // namespace songconv::avx512
