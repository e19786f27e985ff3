#include "text/field.h"

#include <cstring>

namespace songconv {

namespace {

void reportReplaced(ExportState& state, int count) {
  for (int i = 0; i < count; ++i) {
    std::fprintf(state.messages, "%d Character replaced\n", state.recordCount);
  }
}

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

// Whether bytes[0..count) may hold a zero byte, a line feed or a carriage
// return; available bytes from bytes on are readable. Tested eight bytes at a
// time, because most fields hold none and the test is on the hot path.
bool mayHoldSpecialBytes(const uint8_t* bytes, size_t count, size_t available) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    if (mayHoldSpecialByte(loadWord(bytes + i))) return true;
  }
  if (i == count) return false;
  if (std::endian::native == std::endian::little && available - i >= 8) {
    // The bytes past the field are the high ones: make them ordinary.
    return mayHoldSpecialByte(loadWord(bytes + i) | ~uint64_t{0} << (8 * (count - i)));
  }
  for (; i < count; ++i) {
    if (bytes[i] < 0x0E) return true;
  }
  return false;
}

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

bool transferField(ByteReader& db, ByteWriter& out, TextKind kind, ExportState& state) {
  uint8_t length = 0;
  if (!readByte(db, length)) return false;
  const uint8_t* text = db.data + db.pos;
  size_t textLength = length;
  size_t available = db.end - db.pos;
  if (available >= length && !mayHoldSpecialBytes(text, length, available)) {
    // Nothing to clean: the text is converted where it lies in the buffer.
    db.pos += length;
  } else {
    size_t got = readBytes(db, state.field, length);
    reportReplaced(state, cleanField(state.field, got, textLength));
    if (got < length) return false;
    state.field[textLength] = 0;
    text = state.field;
  }
  ConvertedText converted{reserveBytes(out, kConvertedTextBytes), 0};
  reportReplaced(state, convertText(kind, text, textLength, converted));
  writeUnits(out, converted);
  return true;
}

}  // namespace songconv
