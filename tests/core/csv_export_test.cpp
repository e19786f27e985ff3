// The CSV output of the export: the hard cases field by field, the
// byte-order mark, the longest lines, and cut records.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "csv_cases.h"
#include "export_support.h"
#include "songlist/export.h"
#include "songlist/language_table.h"
#include "songlist/record_layout.h"
#include "test_support.h"

namespace songconv {
namespace {

using testing::CsvCase;
using testing::csvCases;
using testing::databaseAt;
using testing::Exported;
using testing::exportWith;

// Exports the list of entry from db as CSV, through the smallest writer block.
Exported exportCsv(const std::string& db, const LanguageEntry& entry, bool bom = false) {
  return exportWith(db, entry, 0, kMinWriteBlock, {OutputForm::kCsv, bom});
}

// A database holding the list of entry, made of these records' fields.
std::string listOf(const LanguageEntry& entry, const std::vector<std::vector<std::string>>& songs) {
  std::string list;
  for (const auto& fields : songs) list += encodeRecord(entry, fields, '\x7E');
  return databaseAt(entry.startOffset, list + encodeListEnd());
}

bool sixColumns(const LanguageEntry& entry) {
  return entry.form == LineForm::kSixUtf16Columns;
}

// The CSV line of one song whose fields are written as w.
std::string csvLine(const LanguageEntry& entry, const std::vector<std::string>& w) {
  if (!sixColumns(entry)) return "\"" + w[0] + "\",\"" + w[1] + "\",\"" + w[2] + "\"\r\n";
  return "\"" + w[0] + "\",\"" + w[1] + "\",\"\",\"" + w[2] + "\",\"" + w[3] + "\",\"" + w[4] +
         "\"\r\n";
}

// Each case stands in the first and the last field of a song, between songs
// without it, in every list it belongs to.
TEST(CsvExport, HardCases) {
  for (const CsvCase& c : csvCases()) {
    for (const char* letter = c.letters; *letter != '\0'; ++letter) {
      SCOPED_TRACE(std::string(c.name) + " in " + *letter);
      const LanguageEntry& entry = *findLanguage(*letter);
      // "\x22\x22" stands for the plain field "" in the raw lists too: an
      // odd last byte is a unit of its own.
      std::vector<std::string> plain(recordLayout(entry.form).fields, "\"");
      std::vector<std::string> hard = plain;
      hard.front() = c.stored;
      hard.back() = c.stored;
      Exported r = exportCsv(listOf(entry, {plain, hard, plain}), entry);
      std::vector<std::string> plainWritten(plain.size(), "\"\"");
      std::vector<std::string> hardWritten = plainWritten;
      hardWritten.front() = c.written;
      hardWritten.back() = c.written;
      EXPECT_EQ(r.result.end, ExportEnd::kComplete);
      EXPECT_EQ(r.result.songs, 3);
      EXPECT_EQ(r.output, csvLine(entry, plainWritten) + csvLine(entry, hardWritten) +
                              csvLine(entry, plainWritten));
      std::vector<std::pair<int64_t, int>> events;
      if (c.replaced != 0) events.emplace_back(1, 2 * c.replaced);
      EXPECT_EQ(r.replaced, events);
    }
  }
}

TEST(CsvExport, ByteOrderMarkOnlyWhenAskedFor) {
  for (char letter : {'C', 'E', 'J'}) {
    SCOPED_TRACE(letter);
    const LanguageEntry& entry = *findLanguage(letter);
    std::vector<std::string> fields(recordLayout(entry.form).fields, "\"");
    std::string db = listOf(entry, {fields});
    std::string line = csvLine(entry, std::vector<std::string>(fields.size(), "\"\""));
    EXPECT_EQ(exportCsv(db, entry).output, line);
    EXPECT_EQ(exportCsv(db, entry, true).output, "\xEF\xBB\xBF" + line);
    // An empty list is the mark alone, or nothing.
    std::string empty = databaseAt(entry.startOffset, encodeListEnd());
    EXPECT_EQ(exportCsv(empty, entry).output, "");
    EXPECT_EQ(exportCsv(empty, entry, true).output, "\xEF\xBB\xBF");
  }
}

// A first row of column names, one per field, after the byte-order mark
// when there is one, quoted as the fields are; a missing name is empty, and
// a long one crosses the writer's block.
TEST(CsvExport, HeaderRow) {
  const std::string longName(5000, '"');
  for (char letter : {'C', 'E', 'J'}) {
    for (bool bom : {false, true}) {
      SCOPED_TRACE(std::string(1, letter) + (bom ? " with the mark" : ""));
      const LanguageEntry& entry = *findLanguage(letter);
      std::vector<std::string> fields(recordLayout(entry.form).fields, "x");
      const std::string db = listOf(entry, {fields, fields});
      const std::string song = csvLine(entry, fields);
      const std::string mark = bom ? "\xEF\xBB\xBF" : "";
      struct Case {
        std::vector<std::string_view> names;
        std::vector<std::string> written;
      };
      const std::string doubled(10000, '"');
      const Case cases[] = {
          {{"Title", "Sing\"er", "", "\xE6\xAD\x8C", "Key"},
           {"Title", "Sing\"\"er", "", "\xE6\xAD\x8C", "Key"}},
          {{"A"}, {"A", "", "", "", ""}},
          {{longName, "b", "c", "d", "e"}, {doubled, "b", "c", "d", "e"}},
      };
      for (const Case& c : cases) {
        ExportOptions options{OutputForm::kCsv, bom};
        options.header = c.names.data();
        options.headerCells = std::min(c.names.size(), fields.size());
        std::vector<std::string> header(c.written.begin(), c.written.begin() + fields.size());
        EXPECT_EQ(exportWith(db, entry, 0, kMinWriteBlock, options).output,
                  mark + csvLine(entry, header) + song + song);
      }
      // Without songs, the mark and the row.
      ExportOptions options{OutputForm::kCsv, bom};
      const std::string_view name = "N";
      options.header = &name;
      options.headerCells = 1;
      std::vector<std::string> header(fields.size(), "");
      header[0] = "N";
      EXPECT_EQ(exportWith(databaseAt(entry.startOffset, encodeListEnd()), entry, 0, kMinWriteBlock,
                           options)
                    .output,
                mark + csvLine(entry, header));
    }
  }
}

// The lines that take the most bytes: every unit three bytes of UTF-8, or
// every byte a doubled quotation mark, in every field, for many songs so that
// they cross the writer's block.
TEST(CsvExport, LongestLines) {
  struct Case {
    char letter;
    std::string stored;
    std::string written;
  };
  std::string quotes(255, '"');
  std::string letters(255, '\xE2');  // U+1EA5 in the letter code
  std::string euros(255, '\x80');    // U+20AC in Windows-1252
  std::string gbk;
  std::string han;
  for (int i = 0; i < 127; ++i) {
    gbk += "\xB0\xA1";
    han += "啊";
  }
  std::string lone;
  std::string replacements;
  for (int i = 0; i < 127; ++i) {
    lone += "\x01\xDC";
    replacements += "\xEF\xBF\xBD";
  }
  auto repeat = [](const std::string& s, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += s;
    return out;
  };
  const Case cases[] = {
      {'V', letters, repeat("ấ", 255)},     {'C', quotes, std::string(510, '"')},
      {'C', gbk + "\"", han + "\"\""},      {'E', euros, repeat("€", 255)},
      {'E', quotes, std::string(510, '"')}, {'J', lone + "\"", replacements + "\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letter);
    const LanguageEntry& entry = *findLanguage(c.letter);
    size_t fields = recordLayout(entry.form).fields;
    std::vector<std::vector<std::string>> songs(40, std::vector<std::string>(fields, c.stored));
    Exported r = exportCsv(listOf(entry, songs), entry);
    std::string line = csvLine(entry, std::vector<std::string>(fields, c.written));
    EXPECT_EQ(r.result.songs, 40);
    EXPECT_EQ(r.output, repeat(line, 40));
  }
}

// A record cut short ends the CSV output as it ends the default form: the
// songs before it are written, it is not.
TEST(CsvExport, RecordCutShortIsNotWritten) {
  for (char letter : {'E', 'V'}) {
    SCOPED_TRACE(letter);
    const LanguageEntry& entry = *findLanguage(letter);
    size_t fields = recordLayout(entry.form).fields;
    std::string first = encodeRecord(entry, std::vector<std::string>(fields, "a\"b"));
    std::string second = encodeRecord(entry, std::vector<std::string>(fields, "cd\n"));
    std::string line = csvLine(entry, std::vector<std::string>(fields, "a\"\"b"));
    for (size_t cut = 2; cut < second.size(); ++cut) {
      SCOPED_TRACE(cut);
      std::string db = databaseAt(entry.startOffset, first + second.substr(0, cut));
      Exported r = exportCsv(db, entry, true);
      EXPECT_EQ(r.result.end, ExportEnd::kCutShort);
      EXPECT_EQ(r.result.songs, 1);
      EXPECT_EQ(r.result.cutOffset, entry.startOffset + first.size());
      EXPECT_EQ(r.output, "\xEF\xBB\xBF" + line);
      EXPECT_TRUE(r.replaced.empty());
    }
  }
}

}  // namespace
}  // namespace songconv
