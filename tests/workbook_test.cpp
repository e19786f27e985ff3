// The workbook writer: a cell's text in the form the format stores, and a
// list longer than a sheet holds going on in a second sheet.
#include "workbook/workbook.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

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
      {"<a&b>\"'", "&lt;a&amp;b&gt;\"'"},
      {"&amp;", "&amp;amp;"},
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

// The longest text grows the most: a cell's most bytes of controls, each an
// escape.
TEST(Workbook, CellTextFitsItsRoom) {
  std::string controls(kMaxCellBytes, '\x01');
  EXPECT_EQ(cellText(controls).size(), 7 * kMaxCellBytes);
  EXPECT_LE(7 * kMaxCellBytes + 1, kCellTextBytes);
}

// A sheet holds 1048576 rows: the song after them begins a second sheet,
// named after the first.
TEST(Workbook, ListLongerThanASheetGoesOn) {
  const LanguageEntry& entry = *findLanguage('E');
  std::string db(entry.startOffset, '\0');
  std::string song = encodeRecord(entry, {}, '\0');
  for (int i = 0; i < 1048577; ++i) db += song;
  db += encodeListEnd();
  std::string bytes;
  Workbook workbook;
  openWorkbook(workbook, stringSink(bytes), WorkbookOptions{});
  auto reader = std::make_unique<ByteReader>();
  openMemoryReader(*reader, reinterpret_cast<const uint8_t*>(db.data()), db.size());
  ExportResult result = writeListSheets(workbook, *reader, entry, "E");
  EXPECT_EQ(result.end, ExportEnd::kComplete);
  EXPECT_EQ(result.songs, 1048577);
  ASSERT_TRUE(closeWorkbook(workbook));
  EXPECT_NE(bytes.find("xl/worksheets/sheet2.xml"), std::string::npos);
  EXPECT_EQ(bytes.find("xl/worksheets/sheet3.xml"), std::string::npos);
}

}  // namespace
}  // namespace songconv
