// Field text as the inside of a quoted CSV field in UTF-8: a quotation mark
// is doubled, every other character is written as its UTF-8 bytes. The same
// text without the doubling is a cell's text (the workbook form).
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/convert.h"

namespace songconv {

// The most bytes one unit or one 8-bit byte becomes: three for a character
// below U+10000 (U+FFFD included), two for a doubled quotation mark, and four
// for a surrogate pair, which is two units.
inline constexpr size_t kMaxCsvBytesPerUnit = 3;

// Room for the CSV text of one field.
inline constexpr size_t kCsvTextBytes = kMaxCsvBytesPerUnit * kMaxFieldBytes;

// Writes units as UTF-8 to out, which has room for kMaxCsvBytesPerUnit bytes
// per unit. A unit that is not valid UTF-16 (a surrogate without its partner)
// becomes U+FFFD and is counted in replaced. Returns the bytes written.
size_t putUtf16AsCsvText(const ConvertedText& units, uint8_t* out, int& replaced);

// Writes 8-bit text, read as Windows-1252, as UTF-8 to out, which has room for
// kMaxCsvBytesPerUnit bytes per byte. Every byte has a character; a zero byte
// is U+0000. Returns the bytes written.
size_t putWindows1252AsCsvText(const uint8_t* text, size_t length, uint8_t* out);

// The same two as plain UTF-8 text, a quotation mark written once.
size_t putUtf16AsText(const ConvertedText& units, uint8_t* out, int& replaced);
size_t putWindows1252AsText(const uint8_t* text, size_t length, uint8_t* out);

}  // namespace songconv
