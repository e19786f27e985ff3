// The lists built into the program: one row says everything about a list.
// Adding a list is adding a row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/convert.h"

namespace songconv {

// How a list is stored and written by default. The form decides the record
// layout (five fields, or three with two bytes between the second and the
// third), the columns, the byte-order mark and the line end.
enum class LineForm : uint8_t {
  kSixUtf16Columns,       // five-field records; UTF-16LE with a byte-order mark,
                          // six columns (the third always empty), CR after each line
  kThreeEightBitColumns,  // three-field records; the bytes as stored, LF after each line
};

struct LanguageEntry {
  char letter;            // the code given on the command line; case matters
  uint8_t tag;            // the tag byte of every record of the list
  uint32_t startOffset;   // offset of the list's first record in the database
  TextEncoding encoding;  // how its field bytes are read as text
  LineForm form;          // its record layout and the form of its lines
  const char* help;       // how its fields are written, for --help
};

inline constexpr size_t kLanguageCount = 8;

// In search order, which is also the order of the letters in the usage line.
inline constexpr LanguageEntry kLanguageTable[kLanguageCount] = {
    {'C', 2, 0x08BAFF, TextEncoding::kGbk, LineForm::kSixUtf16Columns,
     "GBK text, converted to UTF-16LE"},
    {'E', 12, 0x0F5E8C, TextEncoding::kEightBit, LineForm::kThreeEightBitColumns,
     "three-column 8-bit form, fields copied unchanged"},
    {'F', 20, 0, TextEncoding::kRaw, LineForm::kSixUtf16Columns,
     "raw copy of the field bytes into UTF-16LE"},
    {'J', 4, 0, TextEncoding::kRaw, LineForm::kSixUtf16Columns,
     "raw copy of the field bytes into UTF-16LE"},
    {'K', 0, 0, TextEncoding::kRaw, LineForm::kSixUtf16Columns,
     "raw copy of the field bytes into UTF-16LE"},
    {'S', 22, 0, TextEncoding::kRaw, LineForm::kSixUtf16Columns,
     "raw copy of the field bytes into UTF-16LE"},
    {'V', 1, 0x11EB87, TextEncoding::kLetterCode, LineForm::kSixUtf16Columns,
     "Vietnamese letter code, converted to UTF-16LE"},
    {'5', 5, 0, TextEncoding::kRaw, LineForm::kSixUtf16Columns,
     "raw copy of the field bytes into UTF-16LE"},
};

// What the walk and the command line rely on, held when the program is
// built: each letter names one list and each tag belongs to one, and the
// lists that start past the file's first byte come in the order of their
// offsets, each after the one before.
constexpr bool languageTableHolds() {
  uint32_t lastOffset = 0;
  for (size_t i = 0; i < kLanguageCount; ++i) {
    const LanguageEntry& entry = kLanguageTable[i];
    for (size_t j = 0; j < i; ++j) {
      if (kLanguageTable[j].letter == entry.letter || kLanguageTable[j].tag == entry.tag) {
        return false;
      }
    }
    if (entry.startOffset != 0) {
      if (entry.startOffset <= lastOffset) return false;
      lastOffset = entry.startOffset;
    }
  }
  return true;
}
static_assert(languageTableHolds(),
              "kLanguageTable: a letter or tag given twice, or an offset out of order");

// The first entry whose letter is letter, or nullptr.
const LanguageEntry* findLanguage(char letter);

// Whether a record with this tag belongs to any list.
constexpr bool isListTag(uint8_t tag) {
  for (const LanguageEntry& entry : kLanguageTable) {
    if (entry.tag == tag) return true;
  }
  return false;
}

}  // namespace songconv
