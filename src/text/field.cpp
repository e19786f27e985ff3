#include "text/field.h"

#include <bit>
#include <cstring>

namespace songconv {

namespace {

#if !SONGCONV_SSE2
constexpr uint64_t kEachByte = 0x0101010101010101u;

// Whether any byte of the word is below 0x0E: a zero byte, a line feed or a
// carriage return may be among them. Never false when one is.
inline bool mayHoldSpecialByte(uint64_t word) {
  return ((word - 0x0E * kEachByte) & ~word & 0x80 * kEachByte) != 0;
}

inline uint64_t loadWord(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}
#endif

// Turns line feeds and carriage returns in bytes[0..count) into spaces and
// finds the first zero byte (textLength, count when there is none). Returns
// the number of bytes replaced.
int cleanField(uint8_t* bytes, size_t count, size_t& textLength) {
  textLength = count;
  int replaced = 0;
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] == 0x0A || bytes[i] == 0x0D) {
      bytes[i] = 0x20;
      ++replaced;
    } else if (bytes[i] == 0 && textLength == count) {
      textLength = i;
    }
  }
  return replaced;
}

}  // namespace

#if SONGCONV_SSE2
// Sixteen bytes at a time, so that most fields take one test.
bool mayNeedCleaningSlow(const uint8_t* bytes, size_t count, size_t readable) {
  for (size_t i = 0; i < count; i += 16) {
    __m128i group;
    if (readable - i >= 16) {
      group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    } else {
      alignas(16) uint8_t copy[16] = {};
      std::memcpy(copy, bytes + i, readable - i);
      group = _mm_load_si128(reinterpret_cast<const __m128i*>(copy));
    }
    unsigned live = count - i >= 16 ? 0xFFFFu : (1u << (count - i)) - 1;
    if ((specialByteBits(group) & live) != 0) return true;
  }
  return false;
}
#else
// Eight bytes at a time, because most fields hold none and the test is on
// the hot path.
bool mayNeedCleaningSlow(const uint8_t* bytes, size_t count, size_t readable) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    if (mayHoldSpecialByte(loadWord(bytes + i))) return true;
  }
  if (i == count) return false;
  if (std::endian::native == std::endian::little && readable - i >= 8) {
    // The bytes past the field are the high ones: make them ordinary.
    return mayHoldSpecialByte(loadWord(bytes + i) | ~uint64_t{0} << (8 * (count - i)));
  }
  for (; i < count; ++i) {
    if (bytes[i] < 0x0E) return true;
  }
  return false;
}
#endif

bool readTextField(ByteReader& db, FieldStorage& storage, FieldText& text) {
  uint8_t length = 0;
  if (!readByte(db, length)) return false;
  const uint8_t* window = readerWindow(db);
  size_t available = readerAvailable(db);
  if (available >= length && !mayNeedCleaning(window, length, available)) {
    // Nothing to clean: the text is used where it lies in the block.
    consumeBytes(db, length);
    text = FieldText{window, length, 0};
    return true;
  }
  size_t got = readBytes(db, storage.bytes, length);
  if (got < length) return false;
  size_t textLength = length;
  int replaced = cleanField(storage.bytes, length, textLength);
  storage.bytes[textLength] = 0;
  text = FieldText{storage.bytes, textLength, replaced};
  return true;
}

bool readStoredField(ByteReader& db, FieldStorage& storage, FieldText& text) {
  uint8_t length = 0;
  if (!readByte(db, length)) return false;
  if (readerAvailable(db) >= length) {
    text = FieldText{readerWindow(db), length, 0};
    consumeBytes(db, length);
    return true;
  }
  size_t got = readBytes(db, storage.bytes, length);
  text = FieldText{storage.bytes, got, 0};
  return got == length;
}

}  // namespace songconv
