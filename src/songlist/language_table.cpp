/*
 * Finds a list's row by scanning kLanguageTable in order, matching letters exactly.
 */
#include "songlist/language_table.h"

namespace songconv {

const LanguageEntry* findLanguage(char letter) {
  for (const LanguageEntry& entry : kLanguageTable) {
    if (entry.letter == letter) return &entry;
  }
  return nullptr;
}

}  // namespace songconv
