// A database typed out byte by byte, and what each form makes of it typed
// out too: nothing here is built from the record layout the reader uses, so
// a change to that layout (the head's length, the tag's place, the order of
// E's fields) fails here even where the other tests, whose databases are
// written from the same layout, still pass.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "export_support.h"
#include "songlist/export.h"
#include "songlist/language_table.h"
#include "text/byte_stream.h"

namespace songconv {
namespace {

// The lists' offsets, as the described table fixes them.
constexpr size_t kCAt = 0x08BAFF;
constexpr size_t kEAt = 0x0F5E8C;
constexpr size_t kVAt = 0x11EB87;

// Bytes as typed.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int value : values) out += static_cast<char>(value);
  return out;
}

// A C record: the head (a byte, the tag 02, five bytes), then five counted
// fields: B0 A1 (GBK for U+554A), "b", none, none, "12".
const std::string kCRecord = bytes({0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,  //
                                    0x02, 0xB0, 0xA1,                          //
                                    0x01, 'b',                                 //
                                    0x00,                                      //
                                    0x00,                                      //
                                    0x02, '1', '2'});
// An E record: the head with the tag 0C, "e1", "e2", two bytes not
// interpreted ("xy"), then 80 "3" (the euro sign in Windows-1252).
const std::string kERecord = bytes({0x00, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00,  //
                                    0x02, 'e', '1',                            //
                                    0x02, 'e', '2',                            //
                                    'x', 'y',                                  //
                                    0x02, 0x80, '3'});
// A V record: the head with the tag 01, AC (U+0111 in the letter code),
// "Ha", none, none, none.
const std::string kVRecord = bytes({0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,  //
                                    0x01, 0xAC,                                //
                                    0x02, 'H', 'a',                            //
                                    0x00,                                      //
                                    0x00,                                      //
                                    0x00});
// A list's end: a record of a tag of no list, of which two bytes are read.
const std::string kListEnd = bytes({0x00, 0xEE});
// A V record cut short inside its second field.
const std::string kCutRecord = bytes({0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,  //
                                      0x01, 'A',                                 //
                                      0x05, 'b', 'c'});

// UTF-16LE, with the byte-order mark, of text.
std::string utf16WithMark(std::u16string_view text) {
  std::string out = bytes({0xFF, 0xFE});
  for (char16_t unit : text) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  }
  return out;
}

std::string database() {
  std::string db(kCAt, '\0');
  db += kCRecord + kListEnd;
  db.resize(kEAt, '\0');
  db += kERecord + kListEnd;
  db.resize(kVAt, '\0');
  db += kVRecord + kCutRecord;
  return db;
}

struct Export {
  std::string bytes;
  ExportResult result;
};

Export exportOf(char letter, OutputForm form) {
  const std::string db = database();
  auto reader = std::make_unique<ByteReader>();
  auto writer = std::make_unique<ByteWriter>();
  openMemoryReader(*reader, reinterpret_cast<const uint8_t*>(db.data()), db.size());
  Export out;
  openWriter(*writer, stringSink(out.bytes));
  ExportOptions options;
  options.form = form;
  out.result = exportSongList(*reader, *writer, *findLanguage(letter), options);
  flushWriter(*writer);
  return out;
}

// The rows a workbook's sheet holds, each cell in brackets, a row a line.
std::string cellsOf(char letter, ExportResult& result) {
  return testing::bracketedRows(database(), *findLanguage(letter), result);
}

struct Expected {
  char letter;
  std::string list;  // the list's own form
  std::string csv;
  std::string cells;
  ExportEnd end;
  uint64_t cutOffset;
};

TEST(LiteralBytes, EveryFormOfATypedDatabase) {
  const Expected cases[] = {
      {'C', utf16WithMark(u"\"\u554A\",\"b\",\"\",\"\",\"\",\"12\"\r"),
       "\"\xE5\x95\x8A\",\"b\",\"\",\"\",\"\",\"12\"\r\n", "[\xE5\x95\x8A][b][][][][12]\n",
       ExportEnd::kComplete, 0},
      {'E',
       std::string("\"e1\",\"e2\",\"\x80"
                   "3\"\n"),
       "\"e1\",\"e2\",\"\xE2\x82\xAC"
       "3\"\r\n",
       "[e1][e2][\xE2\x82\xAC"
       "3]\n",
       ExportEnd::kComplete, 0},
      {'V', utf16WithMark(u"\"\u0111\",\"Ha\",\"\",\"\",\"\",\"\"\r"),
       "\"\xC4\x91\",\"Ha\",\"\",\"\",\"\",\"\"\r\n", "[\xC4\x91][Ha][][][][]\n",
       ExportEnd::kCutShort, kVAt + 15},
  };
  for (const Expected& c : cases) {
    SCOPED_TRACE(std::string(1, c.letter));
    Export list = exportOf(c.letter, OutputForm::kListForm);
    EXPECT_EQ(list.bytes, c.list);
    EXPECT_EQ(list.result.songs, 1);
    EXPECT_EQ(list.result.end, c.end);
    EXPECT_EQ(list.result.cutOffset, c.cutOffset);
    Export csv = exportOf(c.letter, OutputForm::kCsv);
    EXPECT_EQ(csv.bytes, c.csv);
    EXPECT_EQ(csv.result.end, c.end);
    ExportResult rows;
    EXPECT_EQ(cellsOf(c.letter, rows), c.cells);
    EXPECT_EQ(rows.end, c.end);
    EXPECT_EQ(rows.cutOffset, c.cutOffset);
  }
}

}  // namespace
}  // namespace songconv
