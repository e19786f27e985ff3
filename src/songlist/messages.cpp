#include "songlist/messages.h"

#include <cstdio>

namespace songconv {

std::string startMessage(const LanguageEntry& entry) {
  // The offset as six lower-case hex digits; a 32-bit one takes at most eight.
  char offset[16];
  std::snprintf(offset, sizeof offset, "%06x", static_cast<unsigned>(entry.startOffset));
  return std::string("0 songs (") + entry.letter + "), read from 0x" + offset + "\n";
}

std::string replacedMessage(int64_t song) {
  return std::to_string(song) + " Character replaced\n";
}

std::string cutShortMessage(std::string_view dbName, int64_t song, uint64_t cutOffset) {
  std::string text = "songconv: ";
  text += dbName;
  text += ": database ends inside song " + std::to_string(song) +
          ", whose record starts at byte offset " + std::to_string(cutOffset) + "\n";
  return text;
}

std::string totalMessage(int64_t songs) {
  return "Total= " + std::to_string(songs) + "\n";
}

}  // namespace songconv
