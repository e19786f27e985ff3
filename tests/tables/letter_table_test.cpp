// Checks kLetterTable against the committed mapping file: the table dumped
// in the file's byte and code point form and compared row by row.
#include "text/tables/letter_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace songconv {
namespace {

// The byte and code point fields of each data row of the mapping file.
std::vector<std::string> readMappingRows(const char* path) {
  std::vector<std::string> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t second = line.find('\t');
    size_t third = second == std::string::npos ? second : line.find('\t', second + 1);
    rows.push_back(line.substr(0, third));
  }
  return rows;
}

std::string codePoint(uint16_t unit) {
  if (unit == 0) return "none";
  char text[8];
  std::snprintf(text, sizeof text, "U+%04X", unit);
  return text;
}

// kLetterTable in the file's form: entries 0..2 stand for the bytes
// 0x5E..0x60, the rest for 0x7B..0xFF.
std::vector<std::string> dumpLetterTable() {
  std::vector<std::string> rows;
  for (size_t i = 0; i < kLetterTableSize; ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned>(i < 3 ? 0x5E + i : 0x78 + i));
    rows.push_back(std::string(byte) + "\t" + codePoint(kLetterTable[i]));
  }
  return rows;
}

TEST(LetterTable, MatchesTheMappingFileRowByRow) {
  std::vector<std::string> expected = readMappingRows(SONGCONV_LETTER_CODE);
  ASSERT_FALSE(expected.empty()) << "cannot read " << SONGCONV_LETTER_CODE;
  std::vector<std::string> dumped = dumpLetterTable();
  EXPECT_EQ(dumped.size(), expected.size());
  for (size_t i = 0; i < dumped.size() && i < expected.size(); ++i) {
    EXPECT_EQ(dumped[i], expected[i]) << "row " << i;
  }
}

TEST(LetterTable, LooksUpEveryByteAsTheMappingFileSays) {
  std::vector<std::string> rows = readMappingRows(SONGCONV_LETTER_CODE);
  ASSERT_FALSE(rows.empty()) << "cannot read " << SONGCONV_LETTER_CODE;
  std::string listed[256];
  for (const std::string& row : rows) {
    unsigned byte = std::stoul(row.substr(0, 2), nullptr, 16);
    ASSERT_LT(byte, 256u) << row;
    listed[byte] = row.substr(3);
  }
  for (int c = 0; c < 256; ++c) {
    uint16_t unit = letterTableUnit(static_cast<uint8_t>(c));
    if (listed[c].empty()) {
      EXPECT_EQ(unit, c) << "a byte outside the file converts to itself: " << c;
    } else {
      EXPECT_EQ(codePoint(unit), listed[c]) << "byte " << c;
    }
  }
}

}  // namespace
}  // namespace songconv
