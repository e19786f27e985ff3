// Writes a sample song database from a readable UTF-8 source: each line of
// the source is a list's letter and the fields of one record, tab-separated.
// Text is encoded the way each list stores it: GBK for C (through the inverse
// of kGbkTable), the Vietnamese letter code for V (through the inverse of
// kLetterTable), unchanged UTF-8 bytes for E and UTF-16LE for the raw lists.
//
//   make_sample_db SOURCE.tsv DB
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "dbmaker.h"
#include "songlist/language_table.h"
#include "songlist/record_layout.h"
#include "text/tables/gbk_table.h"
#include "text/tables/letter_table.h"
#include "tool_args.h"

namespace {

using songconv::LanguageEntry;

// Encoders from a code point to the bytes a list stores for it.
struct Encoders {
  std::map<uint32_t, std::string> gbk;
  std::map<uint32_t, std::string> letters;

  Encoders() {
    for (size_t index = songconv::kGbkTableSize; index-- > 0;) {
      std::string pair{static_cast<char>(0x81 + index / songconv::kGbkColumns),
                       static_cast<char>(0x40 + index % songconv::kGbkColumns)};
      uint16_t unit = songconv::kGbkTable[index];
      // Going backwards leaves the first pair of each unit. A pair that maps
      // to nothing, with a trail byte that it takes along, stands for U+FFFD.
      if (unit != 0) gbk[unit] = pair;
      if (unit == 0 && static_cast<uint8_t>(pair[1]) >= 0x80) gbk[0xFFFD] = pair;
    }
    for (int c = 0xFF; c >= 0x01; --c) {
      uint16_t unit = songconv::letterTableUnit(static_cast<uint8_t>(c));
      letters[unit == 0 ? 0xFFFD : unit] = std::string(1, static_cast<char>(c));
    }
  }
};

// Code points of a UTF-8 string; false on a malformed sequence.
bool decodeUtf8(const std::string& s, std::vector<uint32_t>& out) {
  for (size_t i = 0; i < s.size();) {
    uint8_t b = static_cast<uint8_t>(s[i]);
    int extra = b < 0x80           ? 0
                : (b >> 5) == 0x6  ? 1
                : (b >> 4) == 0xE  ? 2
                : (b >> 3) == 0x1E ? 3
                                   : -1;
    if (extra < 0 || i + extra >= s.size() + (extra == 0 ? 1 : 0)) return false;
    uint32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      uint8_t c = static_cast<uint8_t>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3F);
    }
    out.push_back(cp);
    i += 1 + extra;
  }
  return true;
}

std::string unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    char c = field[++i];
    out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
  }
  return out;
}

// The stored bytes of text in a list's encoding (not 8-bit); false, with the
// reason in error, for a code point the encoding cannot store.
bool encodeCodePoints(const Encoders& enc, songconv::TextEncoding encoding,
                      const std::vector<uint32_t>& cps, std::string& out, std::string& error) {
  for (uint32_t cp : cps) {
    bool lineBreak = cp == '\n' || cp == '\r';
    if (encoding == songconv::TextEncoding::kGbk) {
      auto it = enc.gbk.find(cp);
      if (lineBreak || (cp >= 0x20 && cp <= 0x7E)) {
        out += static_cast<char>(cp);
      } else if (it != enc.gbk.end()) {
        out += it->second;
      } else {
        error = "no GBK code";
      }
    } else if (encoding == songconv::TextEncoding::kLetterCode) {
      auto it = enc.letters.find(cp);
      if (lineBreak) {
        out += static_cast<char>(cp);
      } else if (it != enc.letters.end()) {
        out += it->second;
      } else {
        error = "no letter code";
      }
    } else if (cp > 0xFFFF || (cp & 0xFF) == 0 || (cp >> 8) == 0) {
      // Stored as UTF-16LE, whose zero bytes would end the text.
      error = "a zero byte in UTF-16LE";
    } else {
      out += static_cast<char>(cp & 0xFF);
      out += static_cast<char>(cp >> 8);
    }
    if (!error.empty()) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", cp);
      error = std::string(code) + ": " + error;
      return false;
    }
  }
  return true;
}

// The stored bytes of one field of entry's list, or an error. 8-bit lists
// keep the UTF-8 bytes as they are.
bool encodeField(const Encoders& enc, const LanguageEntry& entry, const std::string& text,
                 std::string& out, std::string& error) {
  std::vector<uint32_t> cps;
  if (!decodeUtf8(text, cps)) {
    error = "not UTF-8";
    return false;
  }
  out.clear();
  if (entry.encoding == songconv::TextEncoding::kEightBit) {
    out = text;
  } else if (!encodeCodePoints(enc, entry.encoding, cps, out, error)) {
    return false;
  }
  if (out.size() > 255) {
    error = "longer than 255 bytes";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace songconv::tools;
  ToolArgs args{argc, argv, "make_sample_db", "usage: make_sample_db SOURCE.tsv DB",
                "Writes the song database DB from SOURCE.tsv: on each line a list's letter\n"
                "and the fields of one song, tab-separated, in UTF-8.\n"};
  while (const char* option = nextOption(args)) unknownOption(args, option);
  std::vector<const char*> given = operands(args, 2, 2);
  const char* sourcePath = given[0];
  std::ifstream source(sourcePath);
  if (!source) {
    std::perror(sourcePath);
    return 1;
  }
  Encoders enc;
  std::map<char, std::string> lists;
  std::string line;
  for (int number = 1; std::getline(source, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> columns(1);
    for (char c : line) {
      if (c == '\t') {
        columns.emplace_back();
      } else {
        columns.back() += c;
      }
    }
    const LanguageEntry* entry =
        columns[0].size() == 1 ? songconv::findLanguage(columns[0][0]) : nullptr;
    size_t fields = entry != nullptr ? songconv::recordLayout(entry->form).fields : 0;
    if (entry == nullptr || columns.size() != fields + 1) {
      std::fprintf(stderr, "%s:%d: want a letter and %zu fields\n", sourcePath, number, fields);
      return 1;
    }
    std::vector<std::string> encoded;
    for (size_t f = 0; f < fields; ++f) {
      std::string bytes, error;
      if (!encodeField(enc, *entry, unescape(columns[f + 1]), bytes, error)) {
        std::fprintf(stderr, "%s:%d: field %zu: %s\n", sourcePath, number, f + 1, error.c_str());
        return 1;
      }
      encoded.push_back(bytes);
    }
    std::string record = songconv::encodeRecord(*entry, encoded);
    lists[entry->letter] += record;
  }

  // Each list at its offset, ended by a record head with a foreign tag.
  std::vector<LanguageEntry> byOffset;
  for (const LanguageEntry& entry : songconv::kLanguageTable) {
    if (lists.count(entry.letter) != 0) byOffset.push_back(entry);
  }
  std::sort(byOffset.begin(), byOffset.end(),
            [](const auto& a, const auto& b) { return a.startOffset < b.startOffset; });
  std::string db;
  for (const LanguageEntry& entry : byOffset) {
    auto it = lists.find(entry.letter);
    if (db.size() > entry.startOffset) {
      std::fprintf(stderr, "make_sample_db: list %c would overlap another list\n", entry.letter);
      return 1;
    }
    db.resize(entry.startOffset, '\0');
    db += it->second + songconv::encodeListEnd();
  }
  return songconv::testing::writeDatabaseFile("make_sample_db", given[1], db) ? 0 : 1;
}
