// The lines an export reports on standard error, as text: the command line
// writes them and the page shows them, so both take them from here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "songlist/language_table.h"

namespace songconv {

// A path as messages show it: as it is, unless it holds a control character
// (or begins with a quotation mark). Then it is quoted and escaped, so that a
// message stays one line and says which path it means: "a\nb" with \n, \r,
// \t, \xHH for the other C0 controls and DEL, \u0080 to \u009F for the C1
// controls, and \\ and \" for a backslash and a quotation mark.
std::string shownPath(std::string_view path);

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
