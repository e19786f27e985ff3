#include "text/convert.h"

#include <array>

#include "text/tables/letter_table.h"
#include "text/tables/tables.h"

// The SSE2 paths (every x86-64 has SSE2); SONGCONV_SCALAR keeps to the
// portable ones, which give the same units.
#if defined(__SSE2__) && !defined(SONGCONV_SCALAR)
#include <emmintrin.h>
#define SONGCONV_SSE2 1
#else
#define SONGCONV_SSE2 0
#endif

namespace songconv {

int convertRaw(const uint8_t* text, size_t length, ConvertedText& out) {
  // The units' bytes are the text's bytes, with a zero high byte after an odd
  // last byte.
  std::memcpy(out.bytes, text, length);
  out.length = (length + 1) / 2;
  out.bytes[length] = 0;
  storeUnit(out, out.length, 0);
  return 0;
}

namespace {

// kLetterTable spread over all 256 byte values, so that a byte is converted by
// one look-up: bytes outside the table's ranges stand for themselves.
constexpr std::array<uint16_t, 256> letterUnits() {
  std::array<uint16_t, 256> units{};
  for (int c = 0; c < 256; ++c) units[c] = letterTableUnit(static_cast<uint8_t>(c));
  return units;
}
constexpr std::array<uint16_t, 256> kLetterUnits = letterUnits();

}  // namespace

int convertLetterTable(const uint8_t* text, size_t length, ConvertedText& out) {
  int replaced = 0;
  for (size_t i = 0; i < length; ++i) {
    uint16_t unit = kLetterUnits[text[i]];
    replaced += unit == 0;
    storeUnit(out, i, unit == 0 ? kReplacementUnit : unit);
  }
  storeUnit(out, length, 0);
  out.length = length;
  return replaced;
}

namespace {

// The rules of the conversion, byte by byte: every text takes this path when
// the faster ones below meet a byte they do not handle.
int convertGbkExact(const uint8_t* text, size_t length, ConvertedText& out) {
  int replaced = 0;
  size_t n = 0;
  size_t i = 0;
  while (i < length) {
    uint8_t lead = text[i];
    if (lead >= 0x20 && lead <= 0x7E) {
      storeUnit(out, n++, lead);
      ++i;
      continue;
    }
    if (i + 1 == length) break;  // a lone non-printable last byte is dropped
    uint8_t trail = text[i + 1];
    // No range test on the trail byte: one below 0x40 selects an entry of the
    // row before, as the index formula gives.
    long index = (static_cast<long>(lead) - 0x81) * static_cast<long>(kGbkColumns) +
                 (static_cast<long>(trail) - 0x40);
    if (index < 0 || index >= static_cast<long>(kGbkTableSize)) {
      storeUnit(out, n++, lead);
      ++i;
      continue;
    }
    uint16_t unit = kGbkTable[index];
    if (unit != 0) {
      storeUnit(out, n++, unit);
      i += 2;
      continue;
    }
    // An unmapped pair: replace it, and give an ASCII trail byte its own turn.
    storeUnit(out, n++, kReplacementUnit);
    ++replaced;
    i += trail < 0x80 ? 1 : 2;
  }
  storeUnit(out, n, 0);
  out.length = n;
  return replaced;
}

inline bool isPrintable(uint8_t byte) {
  return byte >= 0x20 && byte <= 0x7E;
}

// The unit of the plain mapped pair at pair[0..1], or 0.
inline uint16_t plainPairUnit(const uint8_t* pair) {
  return kGbkPairs[static_cast<size_t>(pair[0] | pair[1] << 8)];
}

// Printable ASCII and plain mapped pairs, one step per character. False,
// with the units unfinished, at the first byte that needs the exact rules.
bool convertPlainGbk(const uint8_t* text, size_t length, ConvertedText& out) {
  size_t n = 0;
  size_t i = 0;
  while (i < length) {
    uint8_t lead = text[i];
    if (isPrintable(lead)) {
      storeUnit(out, n++, lead);
      ++i;
      continue;
    }
    if (i + 1 == length) return false;
    uint16_t unit = plainPairUnit(text + i);
    if (unit == 0) return false;
    storeUnit(out, n++, unit);
    i += 2;
  }
  storeUnit(out, n, 0);
  out.length = n;
  return true;
}

#if SONGCONV_SSE2
// The bytes text[0..16), of which readable can be read; the others read as 0.
inline __m128i loadGroup(const uint8_t* text, size_t readable) {
  if (readable >= 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  alignas(16) uint8_t group[16] = {};
  std::memcpy(group, text, readable);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(group));
}

// A text of at most 16 bytes taken whole, without a step per character: all
// printable ASCII (widened to units), or plain mapped pairs only (eight
// look-ups). False for any other text, which then goes the plain way. The
// units past the text are whatever the group held; the zero unit ends them.
bool convertShortGbk(const uint8_t* text, size_t length, size_t readable, ConvertedText& out) {
  __m128i group = loadGroup(text, readable < 16 ? readable : 16);
  const unsigned live = (1u << length) - 1;
  // b + 1 > 0x20 as signed bytes: 0x20..0x7E, no other byte.
  __m128i printable = _mm_cmpgt_epi8(_mm_add_epi8(group, _mm_set1_epi8(1)), _mm_set1_epi8(0x20));
  __m128i* units = reinterpret_cast<__m128i*>(out.bytes);
  if ((static_cast<unsigned>(_mm_movemask_epi8(printable)) & live) == live) {
    _mm_storeu_si128(units, _mm_unpacklo_epi8(group, _mm_setzero_si128()));
    _mm_storeu_si128(units + 1, _mm_unpackhi_epi8(group, _mm_setzero_si128()));
    storeUnit(out, length, 0);
    out.length = length;
    return true;
  }
  if (length % 2 != 0) return false;
  // Each 16-bit lane of the group is one pair, lead byte low.
  __m128i pairs = _mm_setr_epi16(static_cast<short>(kGbkPairs[_mm_extract_epi16(group, 0)]),
                                 static_cast<short>(kGbkPairs[_mm_extract_epi16(group, 1)]),
                                 static_cast<short>(kGbkPairs[_mm_extract_epi16(group, 2)]),
                                 static_cast<short>(kGbkPairs[_mm_extract_epi16(group, 3)]),
                                 static_cast<short>(kGbkPairs[_mm_extract_epi16(group, 4)]),
                                 static_cast<short>(kGbkPairs[_mm_extract_epi16(group, 5)]),
                                 static_cast<short>(kGbkPairs[_mm_extract_epi16(group, 6)]),
                                 static_cast<short>(kGbkPairs[_mm_extract_epi16(group, 7)]));
  __m128i unmapped = _mm_cmpeq_epi16(pairs, _mm_setzero_si128());
  if ((static_cast<unsigned>(_mm_movemask_epi8(unmapped)) & live) != 0) return false;
  _mm_storeu_si128(units, pairs);
  storeUnit(out, length / 2, 0);
  out.length = length / 2;
  return true;
}
#endif

}  // namespace

int convertGbkReadable(const uint8_t* text, size_t length, size_t readable, ConvertedText& out) {
#if SONGCONV_SSE2
  if (length <= 16 && convertShortGbk(text, length, readable, out)) return 0;
#else
  (void)readable;
#endif
  if (convertPlainGbk(text, length, out)) return 0;
  return convertGbkExact(text, length, out);
}

int convertGbk(const uint8_t* text, size_t length, ConvertedText& out) {
  return convertGbkReadable(text, length, length, out);
}

}  // namespace songconv
