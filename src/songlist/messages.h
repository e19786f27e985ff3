// The lines an export reports on standard error, as text: the command line
// writes them and the page shows them, so both take them from here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "songlist/language_table.h"

namespace songconv {

// Before the list is read: "0 songs (C), read from 0x08baff\n".
std::string startMessage(const LanguageEntry& entry);

// One character replaced in song (counted from 0): "3 Character replaced\n".
std::string replacedMessage(int64_t song);

// The database named dbName ended inside song (counted from 0), whose record
// starts at byte cutOffset.
std::string cutShortMessage(std::string_view dbName, int64_t song, uint64_t cutOffset);

// After the list is written: "Total= 12\n".
std::string totalMessage(int64_t songs);

}  // namespace songconv
