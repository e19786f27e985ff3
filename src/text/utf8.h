// UTF-8 and UTF-16, written once: a code point's UTF-8 bytes, the code
// point a UTF-8 sequence holds, and the code point of one or two UTF-16
// units. A surrogate code point (a lone unit) passes through each as
// itself; a caller that must not keep one replaces it (isSurrogate).
#pragma once

#include <cstddef>
#include <cstdint>

namespace songconv {

// The most UTF-8 bytes of one code point.
inline constexpr size_t kMaxUtf8Bytes = 4;

constexpr bool isSurrogate(uint32_t point) {
  return point >= 0xD800 && point <= 0xDFFF;
}

// The UTF-8 bytes of point (below 0x110000) at out; returns how many. A
// surrogate is written as its own three bytes.
constexpr size_t encodeUtf8(uint32_t point, uint8_t* out) {
  if (point < 0x80) {
    out[0] = static_cast<uint8_t>(point);
    return 1;
  }
  if (point < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | point >> 6);
    out[1] = static_cast<uint8_t>(0x80 | (point & 0x3F));
    return 2;
  }
  if (point < 0x10000) {
    out[0] = static_cast<uint8_t>(0xE0 | point >> 12);
    out[1] = static_cast<uint8_t>(0x80 | (point >> 6 & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (point & 0x3F));
    return 3;
  }
  out[0] = static_cast<uint8_t>(0xF0 | point >> 18);
  out[1] = static_cast<uint8_t>(0x80 | (point >> 12 & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | (point >> 6 & 0x3F));
  out[3] = static_cast<uint8_t>(0x80 | (point & 0x3F));
  return 4;
}

// The code point of the well-formed UTF-8 sequence at the start of
// text[0..length) (length > 0) in point; returns the bytes it takes, or 0
// when the first byte begins none (an overlong form, a code point past
// U+10FFFF, a sequence cut short). An encoded surrogate, as encodeUtf8
// writes one, is taken.
constexpr size_t decodeUtf8(const uint8_t* text, size_t length, uint32_t& point) {
  const uint32_t lead = text[0];
  const size_t bytes = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (bytes == 0 || bytes > length || lead > 0xF4) return 0;
  uint32_t value = bytes == 1   ? lead
                   : bytes == 2 ? lead & 0x1F
                   : bytes == 3 ? lead & 0x0F
                                : lead & 0x07;
  for (size_t k = 1; k < bytes; ++k) {
    if ((text[k] & 0xC0) != 0x80) return 0;
    value = value << 6 | (text[k] & 0x3F);
  }
  if (bytes == 3 && value < 0x800) return 0;
  if (bytes == 4 && (value < 0x10000 || value > 0x10FFFF)) return 0;
  point = value;
  return bytes;
}

// The character at the start of text[0..length) (length > 0) as one
// replacing invalid UTF-8 takes it, by maximal subparts: a well-formed
// character is itself, and the longest start of one that is cut short or
// broken (at least one byte) is a single U+FFFD, so that a truncated
// sequence is one replacement and not one per byte. An encoded surrogate is
// not well-formed. used is the bytes taken.
constexpr uint32_t decodeUtf8Replacing(const uint8_t* text, size_t length, size_t& used) {
  const uint8_t lead = text[0];
  used = 1;
  if (lead < 0x80) return lead;
  size_t need = 0;
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  uint32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0xFFFD;
  }
  for (; used <= need && used < length; ++used) {
    const uint8_t next = text[used];
    if (next < low || next > high) return 0xFFFD;
    value = value << 6 | (next & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return used == need + 1 ? value : 0xFFFD;
}

// The code point of UTF-16 text whose unit is unit and whose next unit, if
// there is one (hasNext), is next: a surrogate pair's (used = 2), or the
// unit's own (used = 1), a lone surrogate included.
constexpr uint32_t codePointOf(uint16_t unit, bool hasNext, uint16_t next, size_t& used) {
  if (unit >= 0xD800 && unit < 0xDC00 && hasNext && next >= 0xDC00 && next < 0xE000) {
    used = 2;
    return 0x10000 + ((uint32_t{unit} - 0xD800) << 10) + (next - 0xDC00u);
  }
  used = 1;
  return unit;
}

// The UTF-16 units of point (below 0x110000) at out; returns how many.
constexpr size_t encodeUtf16(uint32_t point, uint16_t* out) {
  if (point < 0x10000) {
    out[0] = static_cast<uint16_t>(point);
    return 1;
  }
  point -= 0x10000;
  out[0] = static_cast<uint16_t>(0xD800 | point >> 10);
  out[1] = static_cast<uint16_t>(0xDC00 | (point & 0x3FF));
  return 2;
}

}  // namespace songconv
