/*
 * Rebuilds a name one character at a time: each is decoded from UTF-8, dropped or replaced if need
 * be, and encoded again.
 */
#include "text/names.h"

#include <cstdint>

#include "text/utf8.h"

namespace songconv {

// Characters left out do not count toward maxChars: with a limit of 2, "a", a tab and "b" give
// "ab".
std::string cleanName(std::string_view text, size_t maxChars) {
  std::string out;
  size_t chars = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t i = 0; i < text.size() && chars < maxChars;) {
    size_t used = 1;
    uint32_t point = decodeUtf8Replacing(bytes + i, text.size() - i, used);
    i += used;
    if (point < 0x20 || (point >= 0x7F && point <= 0x9F)) continue;
    if (point == 0xFFFE || point == 0xFFFF) point = 0xFFFD;
    uint8_t encoded[kMaxUtf8Bytes];
    out.append(reinterpret_cast<const char*>(encoded), encodeUtf8(point, encoded));
    ++chars;
  }
  // Empty when text holds nothing but control characters.
  return out;
}

}  // namespace songconv
