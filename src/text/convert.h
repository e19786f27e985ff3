// Conversions of one field text into UTF-16 code units.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/tables/gbk_table.h"
#include "text/tables/letter_table.h"

namespace songconv {

// A field holds at most 255 bytes; its text is the bytes before the first
// zero byte, so every conversion yields at most 255 units.
inline constexpr size_t kMaxFieldBytes = 255;

// Room for the converted units of one field and the zero unit after them.
inline constexpr size_t kConvertedTextBytes = 2 * (kMaxFieldBytes + 1);

// Converted units, each stored as two bytes, low byte first, and ended by a
// zero unit. The bytes are usually the output buffer itself, so that the
// units are written where they are converted; length counts the units before
// the zero unit.
struct ConvertedText {
  uint8_t* bytes;  // kConvertedTextBytes of room
  size_t length;
};

// Stores unit at bytes[0..1], low byte first.
inline void putUnit(uint8_t* bytes, uint16_t unit) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(bytes, &unit, 2);
  } else {
    bytes[0] = static_cast<uint8_t>(unit & 0xFF);
    bytes[1] = static_cast<uint8_t>(unit >> 8);
  }
}

// Stores unit at position index of text.
inline void storeUnit(ConvertedText& text, size_t index, uint16_t unit) {
  putUnit(text.bytes + 2 * index, unit);
}

// The two bytes at pair as one number, pair[0] | pair[1] << 8: the key of
// kGbkPairs.
inline size_t pairKey(const uint8_t* pair) {
  if constexpr (std::endian::native == std::endian::little) {
    uint16_t key;
    std::memcpy(&key, pair, 2);
    return key;
  } else {
    return static_cast<size_t>(pair[0] | pair[1] << 8);
  }
}

// The unit at position index of text.
inline uint16_t unitAt(const ConvertedText& text, size_t index) {
  return static_cast<uint16_t>(text.bytes[2 * index] | text.bytes[2 * index + 1] << 8);
}

// How the bytes of a list's fields are read as text.
enum class TextEncoding : uint8_t {
  kGbk,         // GBK through kGbkTable
  kLetterCode,  // the Vietnamese single-byte letter code through kLetterTable
  kRaw,         // the bytes taken two at a time as UTF-16LE units
  kEightBit,    // 8-bit text of no declared encoding, kept as stored
};

// Every encoding, in the order of their numbers.
inline constexpr TextEncoding kTextEncodings[] = {TextEncoding::kGbk, TextEncoding::kLetterCode,
                                                  TextEncoding::kRaw, TextEncoding::kEightBit};

// The encoding's name, by which the page tells its lists apart (its texts
// have one for each name).
constexpr const char* textEncodingName(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::kGbk:
      return "gbk";
    case TextEncoding::kLetterCode:
      return "letters";
    case TextEncoding::kRaw:
      return "raw";
    case TextEncoding::kEightBit:
      return "eightBit";
  }
  return "";
}

// Whether encoding is one of TextEncoding's values: a new one fails this
// switch until it is named here too.
constexpr bool isTextEncoding(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::kGbk:
    case TextEncoding::kLetterCode:
    case TextEncoding::kRaw:
    case TextEncoding::kEightBit:
      return true;
  }
  return false;
}

// Every encoding is in kTextEncodings at the place of its number, with a
// name: a new one fails the switches over TextEncoding (textEncodingName,
// convertText, the kernels' lineOf, isTextEncoding) until each handles it,
// then this check until it is listed and named.
constexpr bool everyEncodingListed() {
  for (size_t i = 0; i < std::size(kTextEncodings); ++i) {
    if (kTextEncodings[i] != static_cast<TextEncoding>(i)) return false;
    if (*textEncodingName(kTextEncodings[i]) == '\0') return false;
  }
  // The number past the last listed one is no encoding.
  return !isTextEncoding(static_cast<TextEncoding>(std::size(kTextEncodings)));
}
static_assert(everyEncodingListed(), "an encoding is missing from kTextEncodings or has no name");

// Unit written in place of a byte or pair that the table cannot map.
inline constexpr uint16_t kReplacementUnit = 0xFFFD;

// Each conversion takes a text of 0..255 non-zero bytes and returns how many
// units it wrote as kReplacementUnit.

// Bytes taken two at a time, first byte low; an odd last byte gets a high
// byte of 0. The output bytes are thus the text itself, padded to even length.
int convertRaw(const uint8_t* text, size_t length, ConvertedText& out);

// The Vietnamese letter code through kLetterTable, one unit per byte.
int convertLetterTable(const uint8_t* text, size_t length, ConvertedText& out);

// Every byte value of the letter code, for the export's hot path: its unit in
// the low 16 bits (U+FFFD for a byte the table cannot map), kUnmappedFlag for
// such a byte, and kCleanFlag for a zero byte, line feed or carriage return,
// which the field reader has to clean first.
inline constexpr uint32_t kUnmappedFlag = 1u << 16;
inline constexpr uint32_t kCleanFlag = 1u << 17;
constexpr std::array<uint32_t, 256> letterEntries() {
  std::array<uint32_t, 256> entries{};
  for (int c = 0; c < 256; ++c) {
    uint16_t unit = letterTableUnit(static_cast<uint8_t>(c));
    entries[c] = unit != 0 ? unit : kReplacementUnit | kUnmappedFlag;
    if (c == 0 || c == 0x0A || c == 0x0D) entries[c] |= kCleanFlag;
  }
  return entries;
}
inline constexpr std::array<uint32_t, 256> kLetterEntries = letterEntries();

// convertLetterTable on a field's bytes as they lie, one look-up per byte and
// no branch: false, with the units unfinished, when a byte has to be cleaned
// first. replaced gets the count of units replaced.
inline bool convertPlainLetterTable(const uint8_t* text, size_t length, ConvertedText& out,
                                    int& replaced) {
  uint8_t* units = out.bytes;
  uint32_t flags = 0;
  int count = 0;
  for (size_t i = 0; i < length; ++i) {
    uint32_t entry = kLetterEntries[text[i]];
    putUnit(units + 2 * i, static_cast<uint16_t>(entry));
    flags |= entry;
    count += static_cast<int>(entry >> 16 & 1);
  }
  putUnit(units + 2 * length, 0);
  out.length = length;
  replaced = count;
  return (flags & kCleanFlag) == 0;
}

// The rules of the GBK conversion, byte by byte (convertGbk): the way of a
// text in which convertPlainGbk meets a byte it does not handle.
int convertGbkExact(const uint8_t* text, size_t length, ConvertedText& out);

// The common case of convertGbk, inline for the export's hot path: printable
// ASCII and plain mapped pairs (kGbkPairs), one step per character. False,
// with the units unfinished, at the first byte that needs convertGbk's exact
// rules.
inline bool convertPlainGbk(const uint8_t* text, size_t length, ConvertedText& out) {
  // Units are stored through a local pointer: a store through out.bytes
  // could change out itself, which would make every step load it again.
  uint8_t* units = out.bytes;
  size_t n = 0;
  size_t i = 0;
  while (i < length) {
    uint8_t lead = text[i];
    uint16_t unit = lead;
    if (lead >= 0x20 && lead <= 0x7E) {
      ++i;
    } else {
      if (i + 1 == length) return false;
      unit = kGbkPairs[pairKey(text + i)];
      if (unit == 0) return false;
      i += 2;
    }
    putUnit(units + 2 * n, unit);
    ++n;
  }
  putUnit(units + 2 * n, 0);
  out.length = n;
  return true;
}

// GBK through kGbkTable: printable ASCII as itself, pairs looked up, a lone
// non-printable last byte dropped. The common case inline, the rest by the
// exact rules.
inline int convertGbk(const uint8_t* text, size_t length, ConvertedText& out) {
  return convertPlainGbk(text, length, out) ? 0 : convertGbkExact(text, length, out);
}

// The conversion of a list's encoding into UTF-16 units. 8-bit text has
// none of its own: its forms keep the bytes as stored, and as units it is
// taken as the raw bytes are.
inline int convertText(TextEncoding encoding, const uint8_t* text, size_t length,
                       ConvertedText& out) {
  switch (encoding) {
    case TextEncoding::kLetterCode:
      return convertLetterTable(text, length, out);
    case TextEncoding::kGbk:
      return convertGbk(text, length, out);
    case TextEncoding::kRaw:
    case TextEncoding::kEightBit:
      return convertRaw(text, length, out);
  }
  // No encoding: every value of TextEncoding is handled above.
  out.length = 0;
  return 0;
}

}  // namespace songconv
