// The AVX-512 kernel (F, BW, VL, VBMI, VBMI2, with BMI1 and BMI2).
// GBK text, of the records whose fields mix ASCII and pairs (the others take
// the portable kernel's steps, as fast there): a byte mask of the bytes that
// are not printable ASCII gives the lead bytes (leadBytes), one 16-bit key
// per character (an ASCII byte alone, a lead byte with its trail) is packed
// together with the others, and the keys are looked up by gathers in the
// table of every two-byte number; a zero unit sends the record to the exact
// rules. Letter-code text: byte permutes of the table's low bytes, high
// bytes and flags. Records of five fields whose body fits in 64 bytes, as
// most do, are taken whole, the others field by field, 32 (GBK) or 64
// (letter code) bytes at a time.
// GCC 12 warns of the undefined vectors inside its own AVX-512 intrinsics.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <array>
#include <cstring>

#include "text/kernels/lead_bytes.h"
#include "text/kernels/portable_fields.h"
#include "text/kernels/target_region.h"
#include "text/tables/gbk_table.h"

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

// The mask of the first count of 32 bytes (count may be larger).
inline uint32_t first32(size_t count) {
  return static_cast<uint32_t>(
      _bzhi_u64(0xFFFFFFFFu, static_cast<unsigned>(count < 32 ? count : 32)));
}
inline uint64_t first64(size_t count) {
  return count < 64 ? _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(count)) : ~uint64_t{0};
}

// The units of up to 16 keys, each the low 16 bits of a 32-bit gather of
// the padded table.
inline __m256i lookUp16(__m256i keys) {
  __m512i wide = _mm512_cvtepu16_epi32(keys);
  return _mm512_cvtepi32_epi16(_mm512_i32gather_epi32(wide, kGbkPairs.units, 2));
}

// The units of the pairs that begin at the lead bytes of 32 bytes of text
// (low: the bytes as 16-bit lanes; next: the byte after each), packed
// together in the order of the text: at most 16, one gather. A zero unit
// marks a pair of no unit.
inline __m512i pairUnits(__m512i low, __m256i next, uint32_t leads) {
  __m512i keys = _mm512_or_si512(low, _mm512_slli_epi16(_mm512_cvtepu8_epi16(next), 8));
  __m512i pairKeys = _mm512_maskz_compress_epi16(leads, keys);
  return _mm512_castsi256_si512(lookUp16(_mm512_castsi512_si256(pairKeys)));
}

// The units of the characters that begin in 32 bytes of text, packed
// together in the order of the text; false when a pair has no unit. ASCII
// bytes are their units, and the pairs' units are put back at their lead
// bytes among them.
inline bool charactersOf(__m256i half, __m256i nextHalf, uint32_t leads, uint32_t starts,
                         __m512i& units) {
  __m512i low = _mm512_cvtepu8_epi16(half);
  __m512i pairs = pairUnits(low, nextHalf, leads);
  if (_mm512_mask_testn_epi16_mask(first32(_mm_popcnt_u32(leads)), pairs, pairs) != 0) return false;
  units = _mm512_maskz_compress_epi16(starts, _mm512_mask_expand_epi16(low, leads, pairs));
  return true;
}

}  // namespace

struct GbkField {
  bool put(const uint8_t* text, size_t length, uint8_t*& at, int&) {
    uint8_t* units = at;
    size_t i = 0;
    while (i < length) {
      size_t left = length - i;
      uint32_t valid = first32(left);
      __m256i bytes = _mm256_maskz_loadu_epi8(valid, text + i);
      // Not printable ASCII: byte - 0x20 of 0x5F or more, unsigned.
      uint32_t other = _mm256_mask_cmpge_epu8_mask(
          valid, _mm256_sub_epi8(bytes, _mm256_set1_epi8(0x20)), _mm256_set1_epi8(0x5F));
      if (other == 0) {
        // ASCII only: the bytes are the units.
        _mm512_storeu_si512(units, _mm512_cvtepu8_epi16(bytes));
        units += 2 * _mm_popcnt_u32(valid);
        i += 32;
        continue;
      }
      __m512i found;
      size_t count;
      uint32_t leads;
      if (other == valid && left <= 32 && (left & 1) == 0) {
        // Pairs only: the bytes are the keys.
        leads = valid & 0x55555555u;
        count = left / 2;
        found = _mm512_castsi256_si512(lookUp16(bytes));
      } else {
        leads = static_cast<uint32_t>(leadBytes(other));
        uint32_t starts = valid & ~(leads << 1);
        // Each lead byte's trail is the next byte, loaded as the byte after
        // it; past the field it loads as zero, which no key of a lead has.
        __m256i next = _mm256_maskz_loadu_epi8(first32(left - 1), text + i + 1);
        __m512i low = _mm512_cvtepu8_epi16(bytes);
        found = _mm512_maskz_compress_epi16(
            starts, _mm512_mask_expand_epi16(low, leads, pairUnits(low, next, leads)));
        count = static_cast<size_t>(_mm_popcnt_u32(starts));
      }
      if (_mm512_mask_testn_epi16_mask(first32(count), found, found) != 0) return false;
      _mm512_storeu_si512(units, found);
      units += 2 * count;
      i += 32 + (leads >> 31);
    }
    at = units;
    return true;
  }
};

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

// The line of a record of five GBK fields whose body fits in 64 bytes, as
// most do, in one pass: the pairs of each half of the body looked up by one
// gather, the units of every character packed into 64 lanes, so that every
// such record takes the same steps whatever its fields hold; then each
// field's units moved into place by a permute and stored after its framing.
bool gbkShortRecord(const LineFrame& frame, const uint8_t* body, const size_t (&at)[6],
                    uint8_t* line, WholeLine& result) {
  uint64_t lengthBytes = 0;
  for (size_t f = 0; f < 5; ++f) lengthBytes |= uint64_t{1} << at[f];
  uint64_t bodyBits = first64(at[5]);
  uint64_t textBits = bodyBits & ~lengthBytes;
  __m512i bytes = _mm512_maskz_loadu_epi8(bodyBits, body);
  __m512i next = _mm512_maskz_loadu_epi8(bodyBits >> 1, body + 1);
  uint64_t other = _mm512_mask_cmpge_epu8_mask(
      textBits, _mm512_sub_epi8(bytes, _mm512_set1_epi8(0x20)), _mm512_set1_epi8(0x5F));
  // Length bytes are no text, so no run of other bytes crosses a field's
  // edge; a lead byte as a field's last byte has no trail.
  uint64_t leads = leadBytes(other);
  uint64_t lastBytes = lengthBytes >> 1 | uint64_t{1} << (at[5] - 1);
  if ((leads & lastBytes) != 0) return false;
  uint64_t starts = textBits & ~(leads << 1);

  __m512i unitsLow, unitsHigh;
  if (!charactersOf(_mm512_castsi512_si256(bytes), _mm512_castsi512_si256(next),
                    static_cast<uint32_t>(leads), static_cast<uint32_t>(starts), unitsLow) ||
      !charactersOf(_mm512_extracti64x4_epi64(bytes, 1), _mm512_extracti64x4_epi64(next, 1),
                    static_cast<uint32_t>(leads >> 32), static_cast<uint32_t>(starts >> 32),
                    unitsHigh))
    return false;
  // The two halves' units as one run of 64 lanes.
  unsigned lowCount = static_cast<unsigned>(_mm_popcnt_u32(static_cast<uint32_t>(starts)));
  const __m512i iota = load64(kLanes.data());
  __m512i shift = _mm512_set1_epi16(static_cast<short>(32 - lowCount));
  __mmask32 fromHigh =
      _mm512_cmpge_epu16_mask(iota, _mm512_set1_epi16(static_cast<short>(lowCount)));
  __m512i units0 = _mm512_permutex2var_epi16(
      unitsLow, _mm512_mask_add_epi16(iota, fromHigh, iota, shift), unitsHigh);
  __m512i units1 = _mm512_permutexvar_epi16(_mm512_add_epi16(iota, shift), unitsHigh);

  // Each field's characters: those of the fields before it come first.
  unsigned first[5];
  unsigned count[5];
  unsigned before = 0;
#pragma GCC unroll 5
  for (size_t f = 0; f < 5; ++f) {
    unsigned upTo = static_cast<unsigned>(_mm_popcnt_u64(starts & first64(at[f + 1])));
    first[f] = before;
    count[f] = upTo - before;
    before = upTo;
  }
  result.lineBytes = placeFields(frame, units0, units1, first, count, line);
  result.bodyBytes = at[5];
  result.replaced = 0;
  return true;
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

inline bool gbkLine(const LineFrame& frame, const uint8_t* body, uint8_t* line, WholeLine& result) {
  size_t at[6];
  if (frame.fields == 5 && shortRecord(body, at))
    return gbkShortRecord(frame, body, at, line, result);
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
