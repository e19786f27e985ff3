// The languages built into the program.
#pragma once

#include <cstddef>

#include "songlist/export.h"

namespace songconv {

inline constexpr size_t kLanguageCount = 8;

// In search order, which is also the order of the letters in the usage line.
extern const LanguageEntry kLanguageTable[kLanguageCount];

// How each list is written, for --help; parallel to kLanguageTable.
extern const char* const kLanguageDescriptions[kLanguageCount];

// The first entry whose letter is letter, or nullptr.
const LanguageEntry* findLanguage(char letter);

}  // namespace songconv
