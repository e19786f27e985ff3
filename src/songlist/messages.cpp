/*
 * Builds the report lines of an export as strings and writes nothing itself. shownPath returns a
 * path unchanged unless needsQuoting objects; otherwise it escapes it byte by byte, using the same
 * two control-character tests. cutShortMessage passes the database name through it, so a line
 * break in the name cannot split the message.
 */
#include "songlist/messages.h"

#include <cstdio>

namespace songconv {

namespace {

bool isC0OrDelete(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// U+0080 to U+009F in UTF-8: C2 80 to C2 9F.
bool isC1At(std::string_view text, size_t i) {
  // The cast matters where char is signed, since 0xC2 would then be negative; the length test
  // keeps a trailing C2 from reading past the view.
  return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

bool needsQuoting(std::string_view path) {
  if (!path.empty() && path[0] == '"') return true;
  for (size_t i = 0; i < path.size(); ++i) {
    if (isC0OrDelete(static_cast<unsigned char>(path[i])) || isC1At(path, i)) return true;
  }
  return false;
}

}  // namespace

std::string shownPath(std::string_view path) {
  if (!needsQuoting(path)) return std::string(path);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown = "\"";
  for (size_t i = 0; i < path.size(); ++i) {
    auto c = static_cast<unsigned char>(path[i]);
    if (c == '\\' || c == '"') {
      shown += '\\';
      shown += static_cast<char>(c);
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (isC0OrDelete(c)) {
      // Byte 0x1B becomes \x1b. Line feed, carriage return and tab are also below 0x20, so their
      // branches have to come first.
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 0xF];
    } else if (isC1At(path, i)) {
      auto point = static_cast<unsigned char>(path[++i]);
      shown += "\\u00";
      shown += kHex[point >> 4];
      shown += kHex[point & 0xF];
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown + "\"";
}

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
  text += shownPath(dbName);
  text += ": database ends inside song " + std::to_string(song) +
          ", whose record starts at byte offset " + std::to_string(cutOffset) + "\n";
  return text;
}

std::string totalMessage(int64_t songs) {
  return "Total= " + std::to_string(songs) + "\n";
}

}  // namespace songconv
