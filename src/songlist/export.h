// The walk over one language's run of records, written as lines by the
// writer of the chosen output form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "songlist/language_table.h"
#include "songlist/record_layout.h"
#include "text/byte_stream.h"
#include "text/kernel.h"

namespace songconv {

// The form of the song list file.
enum class OutputForm : uint8_t {
  kListForm,  // the list's own form (its row's LineForm)
  kCsv,       // standard CSV in UTF-8 with the columns of the list's form
};

struct ExportOptions {
  OutputForm form = OutputForm::kListForm;
  bool byteOrderMark = false;  // kCsv: begin the file with the UTF-8 byte-order mark
  // The conversion kernel of the lines written in one piece; it has to run
  // on this CPU (kernelRuns). Every kernel writes the same bytes.
  Kernel kernel = Kernel::kPortable;
  // kCsv: a first row of these texts (UTF-8), one for each of the list's
  // fields (the table's columns; a missing one is empty), written as the
  // songs' lines are, after the byte-order mark.
  const std::string_view* header = nullptr;
  size_t headerCells = 0;
  // When chosen is set, only the songCount songs whose indexes (counted from
  // 0 in the list, none twice) are at songs are written, in that order; a
  // song past the list's end is not. Ascending ones are written as the walk
  // reaches them, which ends after the last; in any other order the walk
  // first keeps a copy of their records in memory, then writes each in turn.
  bool chosen = false;
  const int64_t* songs = nullptr;
  size_t songCount = 0;
};

// What the caller hears while the export runs. Either function may be null.
struct ExportObserver {
  void* context = nullptr;
  // Characters replaced in a song that was written (song: its place among
  // the songs written, from 0).
  void (*replaced)(void* context, int64_t song, int count) = nullptr;
  // How far the database has been read, now and then: after the first
  // record that ends at least kProgressStep bytes past the offset told
  // before (the first time, past the start of the database).
  void (*progress)(void* context, uint64_t offset) = nullptr;
};

inline constexpr uint64_t kProgressStep = 1 << 20;

enum class ExportEnd : uint8_t {
  kComplete,     // the run of records ended normally
  kCutShort,     // the data ended inside a record, which was not written
  kReadFailed,   // reading the database failed: error
  kWriteFailed,  // writing the output failed: error
};

// Each end's name, for a caller that takes it by name (the page).
constexpr const char* exportEndName(ExportEnd end) {
  switch (end) {
    case ExportEnd::kComplete:
      return "complete";
    case ExportEnd::kCutShort:
      return "cut";
    case ExportEnd::kReadFailed:
      return "readFailed";
    case ExportEnd::kWriteFailed:
      return "writeFailed";
  }
  return "";
}
inline constexpr ExportEnd kExportEnds[] = {ExportEnd::kComplete, ExportEnd::kCutShort,
                                            ExportEnd::kReadFailed, ExportEnd::kWriteFailed};
static_assert(sizeof kExportEnds == static_cast<size_t>(ExportEnd::kWriteFailed) + 1);

struct ExportResult {
  ExportEnd end = ExportEnd::kComplete;
  int64_t songs = 0;       // songs written
  int64_t blank = 0;       // songs of them whose every field is empty (isBlankField)
  int64_t replaced = 0;    // characters replaced in them
  int64_t wholeLines = 0;  // songs of them written in one piece from the reader's window
  uint64_t cutOffset = 0;  // kCutShort: where the record cut short begins
  int error = 0;           // kReadFailed, kWriteFailed: the source's or sink's code
};

// The most cells of a row: the most columns of a line.
inline constexpr size_t kMaxRowCells = kMaxLineColumns;

// Takes the cells of one song at a time, for an output that is not a stream
// of bytes (a workbook).
struct RowSink {
  void* context = nullptr;
  // The texts of one song's count cells, in UTF-8 (an empty one for an empty
  // cell); each is valid until the call returns. Returns 0, or the code of
  // the failure, which ends the export (kWriteFailed).
  int (*putRow)(void* context, const std::string_view* cells, size_t count) = nullptr;
};

// Takes the cells of one song at a time as UTF-16 units, for a reader that
// keeps texts as such (the page's table): one cell for each field, the
// table's columns, without the lines' empty column.
struct UnitSink {
  void* context = nullptr;
  // The units of one song's count cells: cell i is lengths[i] units at
  // cells[i], valid until the call returns. Returns 0, or the code of the
  // failure, which ends the export (kWriteFailed).
  int (*putRow)(void* context, const uint16_t* const* cells, const size_t* lengths,
                size_t count) = nullptr;
};

// Writes the song list of entry from db, which stands at the start of the
// database, to out, and reads db strictly forward. A record cut short by
// the end of the data is neither written nor counted. The caller flushes
// out afterwards.
ExportResult exportSongList(ByteReader& db, ByteWriter& out, const LanguageEntry& entry,
                            const ExportOptions& options = {}, const ExportObserver& observer = {});

// The lines' cells of header, one text per field of the list (missing ones
// empty), with the empty column where the list's lines have one: the first
// row of a workbook's sheet.
std::vector<std::string_view> lineCells(const LanguageEntry& entry,
                                        const std::vector<std::string_view>& fields);

// The same walk, each song handed to rows as the cells of the CSV form (the
// list's columns, the texts as a CSV reader reads them back).
// Of options, only the chosen songs count.
ExportResult exportSongRows(ByteReader& db, const LanguageEntry& entry, const RowSink& rows,
                            const ExportObserver& observer = {}, const ExportOptions& options = {});

// The same cells as exportSongRows but the empty column, each cell's text as
// UTF-16 units instead of UTF-8 (the same characters: U+FFFD for a lone
// surrogate, 8-bit text read as Windows-1252).
ExportResult exportSongUnits(ByteReader& db, const LanguageEntry& entry, const UnitSink& rows,
                             const ExportObserver& observer = {},
                             const ExportOptions& options = {});

}  // namespace songconv
