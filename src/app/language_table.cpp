/*
 * Holds the languages as constant tables and finds one by its letter with a linear search; the
 * descriptions match the entries by index, so both must change together.
 */
#include "app/language_table.h"

namespace songconv {

const LanguageEntry kLanguageTable[kLanguageCount] = {
    {'C', 2, 0x08BAFF}, {'E', 12, 0x0F5E8C}, {'F', 20, 0},       {'J', 4, 0},
    {'K', 0, 0},        {'S', 22, 0},        {'V', 1, 0x11EB87}, {'5', 5, 0},
};

const char* const kLanguageDescriptions[kLanguageCount] = {
    "GBK text, converted to UTF-16LE",
    "three-column 8-bit form, fields copied unchanged",
    "raw copy of the field bytes into UTF-16LE",
    "raw copy of the field bytes into UTF-16LE",
    "raw copy of the field bytes into UTF-16LE",
    "raw copy of the field bytes into UTF-16LE",
    "Vietnamese letter code, converted to UTF-16LE",
    "raw copy of the field bytes into UTF-16LE",
};

// Case counts: 'c' finds nothing. No entry has '\0', so an empty argument passed as that gives
// nullptr.
const LanguageEntry* findLanguage(char letter) {
  for (const LanguageEntry& entry : kLanguageTable) {
    if (entry.letter == letter) return &entry;
  }
  return nullptr;
}

}  // namespace songconv
