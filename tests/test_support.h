// Builders of small databases and expected song list bytes for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "songlist/language_table.h"
#include "songlist/record_layout.h"

namespace songconv::testing {

// A record of the five-field layout with any tag. The bytes that are not
// interpreted are 0x7E, so that a test sees it if one reaches the output.
inline std::string fiveFieldRecord(uint8_t tag, const std::vector<std::string>& fields) {
  return encodeRecord(tag, LineForm::kSixUtf16Columns, fields, '\x7E');
}

inline std::string threeFieldRecord(const std::string& a, const std::string& b,
                                    const std::string& c) {
  return encodeRecord(*findLanguage('E'), {a, b, c}, '\x7E');
}

// The first two bytes of a record with a tag that ends a run of other tags.
inline std::string listEnd(uint8_t tag = kForeignTag) {
  return encodeListEnd(tag);
}

// A database whose bytes up to offset are zero, then list.
inline std::string databaseAt(uint32_t offset, const std::string& list) {
  return std::string(offset, '\0') + list;
}

// UTF-16LE bytes of text.
inline std::string utf16(const std::u16string& text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// The UTF-16LE line of a five-field record whose fields convert to f[0..4].
inline std::string fiveFieldLine(const std::vector<std::u16string>& f) {
  return utf16(u"\"" + f[0] + u"\",\"" + f[1] + u"\",\"\",\"" + f[2] + u"\",\"" + f[3] + u"\",\"" +
               f[4] + u"\"\r");
}

inline const std::string kBom = "\xFF\xFE";

}  // namespace songconv::testing
