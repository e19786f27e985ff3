#include "songlist/messages.h"

#include <cstdio>

#include "text/utf8.h"

namespace songconv {

namespace {

bool isC0OrDelete(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

bool isC1(uint32_t point) {
  return point >= 0x80 && point <= 0x9F;
}

// The piece of text at i: a well-formed UTF-8 sequence (its code point and
// length), or one byte that begins none (point kNotUtf8, length 1), which a
// terminal that reads 8-bit controls takes as itself: 0x9B is its CSI.
constexpr uint32_t kNotUtf8 = 0xFFFFFFFF;
size_t pieceAt(std::string_view text, size_t i, uint32_t& point) {
  auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) {
    point = c;
    return 1;
  }
  size_t length =
      decodeUtf8(reinterpret_cast<const uint8_t*>(text.data()) + i, text.size() - i, point);
  if (length != 0) return length;
  point = kNotUtf8;
  return 1;
}

bool needsQuoting(std::string_view path) {
  if (!path.empty() && path[0] == '"') return true;
  uint32_t point = 0;
  for (size_t i = 0, length = 1; i < path.size(); i += length) {
    length = pieceAt(path, i, point);
    if (point < 0x80 ? isC0OrDelete(static_cast<unsigned char>(point)) : isC1(point)) return true;
    if (point == kNotUtf8 && isC1(static_cast<unsigned char>(path[i]))) return true;
  }
  return false;
}

}  // namespace

std::string shownPath(std::string_view path) {
  if (!needsQuoting(path)) return std::string(path);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown = "\"";
  uint32_t point = 0;
  for (size_t i = 0, length = 1; i < path.size(); i += length) {
    length = pieceAt(path, i, point);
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
    } else if (isC0OrDelete(c) || (point == kNotUtf8 && isC1(c))) {
      // A control byte, also one that is no UTF-8 character.
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 0xF];
    } else if (point != kNotUtf8 && isC1(point)) {
      shown += "\\u00";
      shown += kHex[point >> 4];
      shown += kHex[point & 0xF];
    } else {
      shown.append(path.substr(i, length));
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
