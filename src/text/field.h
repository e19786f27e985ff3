// Reading one counted field: a length byte n, 0..255, then n bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/byte_stream.h"
#include "text/convert.h"
#include "text/sse2.h"

namespace songconv {

// Room for a field's bytes when they cannot be used where they lie in the
// reader's block, with a zero byte after them.
struct FieldStorage {
  uint8_t bytes[kMaxFieldBytes + 1];
};

// A field's text as read: where it lies (the reader's block or the storage)
// and how many of its bytes were line breaks turned into spaces.
struct FieldText {
  const uint8_t* bytes = nullptr;
  size_t length = 0;
  int replaced = 0;
};

// Reads one field of a text list: turns line feeds and carriage returns into
// spaces (counted in text.replaced, also past a zero byte) and ends the text
// at its first zero byte. False when the data ends inside the field.
bool readTextField(ByteReader& db, FieldStorage& storage, FieldText& text);

#if SONGCONV_SSE2
// Bit i set where byte i of group is a zero byte, a line feed or a carriage
// return.
inline unsigned specialByteBits(__m128i group) {
  __m128i special = _mm_or_si128(_mm_cmpeq_epi8(group, _mm_setzero_si128()),
                                 _mm_or_si128(_mm_cmpeq_epi8(group, _mm_set1_epi8(0x0A)),
                                              _mm_cmpeq_epi8(group, _mm_set1_epi8(0x0D))));
  return static_cast<unsigned>(_mm_movemask_epi8(special));
}
#endif

// Whether bytes[0..count) hold a zero byte, a line feed or a carriage return,
// which readTextField would have to clean; readable bytes (at least count)
// from bytes on may be read. Never false when one is there.
bool mayNeedCleaningSlow(const uint8_t* bytes, size_t count, size_t readable);
inline bool mayNeedCleaning(const uint8_t* bytes, size_t count, size_t readable) {
#if SONGCONV_SSE2
  // Most fields are one group of 16 bytes: one test, inline.
  if (count <= 16 && readable >= 16) {
    __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    return (specialByteBits(group) & ((1u << count) - 1)) != 0;
  }
#endif
  return mayNeedCleaningSlow(bytes, count, readable);
}

// Reads one field whose bytes are kept exactly as stored. False when the data
// ends inside the field.
bool readStoredField(ByteReader& db, FieldStorage& storage, FieldText& text);

}  // namespace songconv
