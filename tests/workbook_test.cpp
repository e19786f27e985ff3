// The workbook writer: a cell's text in the form the format stores, and a
// list longer than a sheet holds refused rather than cut.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "workbook/workbook.h"
#include "songlist/language_table.h"
#include "songlist/record_layout.h"

namespace songconv {
namespace {

std::string cellText(const std::string& text) {
  std::string out(kCellTextBytes, '\x7F');
  size_t length = putCellText(text, out.data());
  EXPECT_EQ(out[length], '\0');
  out.resize(length);
  return out;
}

TEST(Workbook, CellTextEscapes) {
  struct Case {
    std::string text;
    std::string stored;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"=1+1", "=1+1"},
      {"<a&b>\"'", "<a&b>\"'"},
      // Tab and line feed stay; XML holds them.
      {"a\tb\nc", "a\tb\nc"},
      // Controls XML cannot hold, and a carriage return, which XML readers
      // turn into a line feed.
      {std::string("\0", 1), "_x0000_"},
      {"a\x01z\x1F", "a_x0001_z_x001F_"},
      {"a\r\nb\rc", "a_x000D_\nb_x000D_c"},
      {"\x0B\x0C\x1B", "_x000B__x000C__x001B_"},
      {"\x7F", "\x7F"},
      // A text that reads as an escape keeps its underscore as one.
      {"_x0041_", "_x005F_x0041_"},
      {"_x00e9_", "_x005F_x00e9_"},
      {"__x0041__", "__x005F_x0041__"},
      {"_x005F_", "_x005F_x005F_"},
      // The underscore that ends one escape-like text can begin the next.
      {"a_x0041_x0042_", "a_x005F_x0041_x005F_x0042_"},
      // Not escapes: these stay.
      {"_X0041_", "_X0041_"},
      {"_x004_", "_x004_"},
      {"_x0041", "_x0041"},
      {"_x00G1_", "_x00G1_"},
      {"_", "_"},
      // U+FFFE and U+FFFF, which XML cannot hold; U+FFFD and U+FFFC can.
      {"\xEF\xBF\xBE", "_xFFFE_"},
      {"a\xEF\xBF\xBFz", "a_xFFFF_z"},
      {"\xEF\xBF\xBD\xEF\xBF\xBC", "\xEF\xBF\xBD\xEF\xBF\xBC"},
      {"\xEF\xBF", "\xEF\xBF"},
      {"茉莉花 Lý ngựa ô 😁", "茉莉花 Lý ngựa ô 😁"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cellText(c.text), c.stored) << c.text;
  }
}

// The longest text grows the most: 765 bytes of controls, each an escape.
TEST(Workbook, CellTextFitsItsRoom) {
  std::string controls(kCsvTextBytes, '\x01');
  EXPECT_EQ(cellText(controls).size(), 7 * kCsvTextBytes);
  EXPECT_LE(7 * kCsvTextBytes + 1, kCellTextBytes);
}

// A sheet holds 1048576 rows: one song more is a failure, not a list cut
// short in silence.
TEST(Workbook, ListLongerThanASheetIsRefused) {
  const LanguageEntry& entry = *findLanguage('E');
  std::string db(entry.startOffset, '\0');
  std::string song = encodeRecord(entry, {}, '\0');
  for (int i = 0; i < 1048577; ++i) db += song;
  db += encodeListEnd();
#ifdef _WIN32
  std::string path = (std::filesystem::temp_directory_path() / "songconv-workbook-test.xlsx").string();
#else
  char name[] = "/tmp/songconv-workbook-test-XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string path = name;
#endif
  Workbook workbook;
  ASSERT_TRUE(openWorkbook(workbook, path));
  auto reader = std::make_unique<ByteReader>();
  openMemoryReader(*reader, reinterpret_cast<const uint8_t*>(db.data()), db.size());
  ExportResult result = writeListSheet(workbook, *reader, entry);
  EXPECT_EQ(result.end, ExportEnd::kWriteFailed);
  EXPECT_EQ(result.songs, 1048576);
  EXPECT_EQ(workbook.failure, "the list has more songs than a sheet holds (1048576)");
  closeWorkbook(workbook);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace songconv
