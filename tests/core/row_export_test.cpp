// The row form of the export: each song's cells, as the workbook writer
// takes them, must be the CSV form's fields exactly, with the same songs,
// replacements and end, on random databases of every list.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "dbmaker.h"
#include "export_support.h"
#include "reference_export.h"
#include "songlist/export.h"
#include "songlist/language_table.h"
#include "songlist/record_layout.h"

namespace songconv {
namespace {

using testing::exportWith;
using testing::Random;

// The rows written, quoted as the CSV form quotes them.
struct CsvOfRows {
  std::string text;
  size_t rows = 0;
  int failAt = -1;  // the row whose putRow fails, or -1

  static int put(void* context, const std::string_view* cells, size_t count) {
    auto& self = *static_cast<CsvOfRows*>(context);
    if (static_cast<int>(self.rows) == self.failAt) return 28;
    for (size_t i = 0; i < count; ++i) {
      self.text += i == 0 ? "\"" : ",\"";
      for (char c : cells[i]) self.text += c == '"' ? std::string("\"\"") : std::string(1, c);
      self.text += '"';
    }
    self.text += "\r\n";
    ++self.rows;
    return 0;
  }
};

// An observer that keeps each replacement as (song, count) in replaced.
ExportObserver keepingReplacements(std::vector<std::pair<int64_t, int>>& replaced) {
  ExportObserver observer;
  observer.context = &replaced;
  observer.replaced = [](void* context, int64_t song, int count) {
    static_cast<std::vector<std::pair<int64_t, int>>*>(context)->emplace_back(song, count);
  };
  return observer;
}

ExportResult exportRows(const std::string& db, const LanguageEntry& entry, CsvOfRows& rows,
                        std::vector<std::pair<int64_t, int>>& replaced) {
  auto reader = std::make_unique<ByteReader>();
  openMemoryReader(*reader, reinterpret_cast<const uint8_t*>(db.data()), db.size());
  return exportSongRows(*reader, entry, RowSink{&rows, CsvOfRows::put},
                        keepingReplacements(replaced));
}

// The rows as units, each cell's units written back as UTF-8 and quoted as
// CsvOfRows quotes its cells, with the lines' empty column put back where
// the list's lines have one.
struct CsvOfUnits {
  std::string text;
  size_t rows = 0;
  size_t emptyBefore = kNoEmptyColumn;

  static int put(void* context, const uint16_t* const* cells, const size_t* lengths, size_t count) {
    auto& self = *static_cast<CsvOfUnits*>(context);
    for (size_t i = 0; i < count; ++i) {
      if (i == self.emptyBefore) self.text += ",\"\"";
      self.text += i == 0 ? "\"" : ",\"";
      for (size_t k = 0; k < lengths[i]; ++k) {
        uint32_t point = cells[i][k];
        // A lone surrogate here is a fault: it is written as such, so that
        // the comparison fails.
        if (point >= 0xD800 && point <= 0xDBFF && k + 1 < lengths[i] && cells[i][k + 1] >= 0xDC00 &&
            cells[i][k + 1] <= 0xDFFF) {
          point = 0x10000 + ((point - 0xD800) << 10) + (cells[i][++k] - 0xDC00u);
        } else if (point >= 0xD800 && point <= 0xDFFF) {
          self.text += "<lone surrogate>";
          continue;
        }
        if (point == '"') self.text += '"';
        testing::reference::putUtf8(self.text, point);
      }
      self.text += '"';
    }
    self.text += "\r\n";
    ++self.rows;
    return 0;
  }
};

ExportResult exportUnits(const std::string& db, const LanguageEntry& entry, CsvOfUnits& rows,
                         std::vector<std::pair<int64_t, int>>& replaced) {
  auto reader = std::make_unique<ByteReader>();
  openMemoryReader(*reader, reinterpret_cast<const uint8_t*>(db.data()), db.size());
  return exportSongUnits(*reader, entry, UnitSink{&rows, CsvOfUnits::put},
                         keepingReplacements(replaced));
}

// Both ways of taking the songs' texts, the cells as UTF-8 (RowSink) and as
// UTF-16 units (UnitSink), give the CSV form's fields exactly, with the same
// songs, replacements and end.
TEST(RowExport, CellsAreTheCsvFormsFields) {
  struct Way {
    const char* name;
    uint64_t seedFactor;
    ExportResult (*run)(const std::string&, const LanguageEntry&, std::string&, size_t&,
                        std::vector<std::pair<int64_t, int>>&);
  };
  const Way ways[] = {
      {"rows", 31,
       [](const std::string& db, const LanguageEntry& entry, std::string& text, size_t& count,
          std::vector<std::pair<int64_t, int>>& replaced) {
         CsvOfRows rows;
         ExportResult result = exportRows(db, entry, rows, replaced);
         text = rows.text;
         count = rows.rows;
         return result;
       }},
      {"units", 37,
       [](const std::string& db, const LanguageEntry& entry, std::string& text, size_t& count,
          std::vector<std::pair<int64_t, int>>& replaced) {
         CsvOfUnits rows;
         rows.emptyBefore = lineColumns(entry.form).emptyBefore;
         ExportResult result = exportUnits(db, entry, rows, replaced);
         text = rows.text;
         count = rows.rows;
         return result;
       }},
  };
  ExportOptions csv;
  csv.form = OutputForm::kCsv;
  for (const Way& way : ways) {
    for (const LanguageEntry& entry : kLanguageTable) {
      for (uint64_t seed = 0; seed < 12; ++seed) {
        SCOPED_TRACE(std::string(way.name) + " " + entry.letter + " seed " + std::to_string(seed));
        Random random(seed * way.seedFactor + entry.letter);
        std::string db = testing::randomDatabase(random, entry, random.below(60));
        testing::Exported want = exportWith(db, entry, 0, kWriteBlock, csv);
        std::string text;
        size_t rows = 0;
        std::vector<std::pair<int64_t, int>> replaced;
        ExportResult got = way.run(db, entry, text, rows, replaced);
        EXPECT_EQ(text, want.output);
        EXPECT_EQ(got.end, want.result.end);
        EXPECT_EQ(got.songs, want.result.songs);
        EXPECT_EQ(static_cast<int64_t>(rows), got.songs);
        EXPECT_EQ(got.replaced, want.result.replaced);
        EXPECT_EQ(got.cutOffset, want.result.cutOffset);
        EXPECT_EQ(replaced, want.replaced);
      }
    }
  }
}

// A row the receiver refuses ends the export as a failed write with its
// code; the songs before it count.
TEST(RowExport, RefusedRowEndsTheExport) {
  const LanguageEntry& entry = *findLanguage('J');
  std::string db;
  for (int i = 0; i < 5; ++i) db += encodeRecord(entry, {"ab", "cd", "", "", ""}, '\x7E');
  db += encodeListEnd();
  CsvOfRows rows;
  rows.failAt = 3;
  std::vector<std::pair<int64_t, int>> replaced;
  ExportResult result = exportRows(db, entry, rows, replaced);
  EXPECT_EQ(result.end, ExportEnd::kWriteFailed);
  EXPECT_EQ(result.error, 28);
  EXPECT_EQ(result.songs, 3);
  EXPECT_EQ(rows.rows, 3u);
}

}  // namespace
}  // namespace songconv
