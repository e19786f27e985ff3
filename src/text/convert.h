// Conversions of one field text into UTF-16 code units.
#pragma once

#include <cstddef>
#include <cstdint>

namespace songconv {

// A field holds at most 255 bytes; its text is the bytes before the first
// zero byte, so every conversion yields at most 255 units.
inline constexpr size_t kMaxFieldBytes = 255;

// Converted units, ended by a zero unit; length counts the units before it.
struct ConvertedText {
  uint16_t units[kMaxFieldBytes + 1];
  size_t length;
};

// The list's tag, read as the selector of the conversion.
using TextKind = uint8_t;
inline constexpr TextKind kLetterTableKind = 1;
inline constexpr TextKind kGbkKind = 2;

// Unit written in place of a byte or pair that the table cannot map.
inline constexpr uint16_t kReplacementUnit = 0xFFFD;

// Each conversion takes a text of 0..255 non-zero bytes and returns how many
// units it wrote as kReplacementUnit.

// Bytes taken two at a time, first byte low; an odd last byte gets a high
// byte of 0. The output bytes are thus the text itself, padded to even length.
int convertRaw(const uint8_t* text, size_t length, ConvertedText& out);

// The Vietnamese letter code through kLetterTable, one unit per byte.
int convertLetterTable(const uint8_t* text, size_t length, ConvertedText& out);

// GBK through kGbkTable: printable ASCII as itself, pairs looked up, a lone
// non-printable last byte dropped.
int convertGbk(const uint8_t* text, size_t length, ConvertedText& out);

// The conversion that kind selects.
inline int convertText(TextKind kind, const uint8_t* text, size_t length, ConvertedText& out) {
  switch (kind) {
    case kLetterTableKind:
      return convertLetterTable(text, length, out);
    case kGbkKind:
      return convertGbk(text, length, out);
    default:
      return convertRaw(text, length, out);
  }
}

}  // namespace songconv
