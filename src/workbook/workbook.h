// The workbook form: song lists as an Office Open XML workbook (.xlsx), its
// XML parts written here straight from the export's rows, deflated in
// blocks (deflate_blocks.h) and packed by a forward-only ZIP writer
// (zip_writer.h) into one sink, whose every write is checked: no temporary
// file, and the same memory for a list of any length.
//
// Each list is a sheet with the rows and columns of the CSV form, every
// cell a text (inline strings) in the text format; an empty text is a blank
// cell. A list longer than a sheet's 1,048,576 rows goes on in further
// sheets ("C (2)", ...), each with the header row again. With a header row
// (bold) the top row is frozen and the list has filter buttons; every sheet
// prints one page wide, A4 or Letter, the header row on every page, the
// sheet's name above and "page / pages" below; number-like texts carry no
// "number stored as text" mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "songlist/export.h"
#include "songlist/file_time.h"
#include "songlist/language_table.h"
#include "text/byte_stream.h"
#include "text/csv_text.h"
#include "text/names.h"

namespace songconv {

// The threads worth compressing the sheets on, given the CPUs the process
// may use: one each, at most a few (past them the rows' own writing is the
// bound).
inline constexpr unsigned kMostCompressingThreads = 6;
inline constexpr unsigned compressingThreads(unsigned usableCpus) {
  return usableCpus < 1                         ? 1
         : usableCpus > kMostCompressingThreads ? kMostCompressingThreads
                                                : usableCpus;
}

struct WorkbookOptions {
  std::string title;               // the document's title (any bytes; cleaned)
  int64_t created = kUnknownTime;  // seconds since 1970 (UTC): the database's modification
  bool letterPaper = false;        // Letter instead of A4
  unsigned threads = 1;            // for compressing the sheets (compressingThreads)
};

struct WorkbookState;

// A workbook being written. Running out of memory throws std::bad_alloc.
struct Workbook {
  std::unique_ptr<WorkbookState> state;
  int error = 0;  // the sink's code, once a write failed
  Workbook();
  ~Workbook();
};

// Starts a workbook written to out.
void openWorkbook(Workbook& workbook, ByteSink out, const WorkbookOptions& options);

// Exports the list of entry from db, which stands at the start of the
// database, into sheets named sheetName (cleaned; "sheetName (2)" and on
// for the rest of a long list), after a first row of header's names when
// there are any: one cell per column of the list, a name cleaned by
// cleanName, the columns past the names empty, names past the columns left
// out. Of options, only the chosen songs count (exportSongRows). A failed
// write ends the export (kWriteFailed, error the sink's code).
ExportResult writeListSheets(Workbook& workbook, ByteReader& db, const LanguageEntry& entry,
                             std::string_view sheetName,
                             const std::vector<std::string>& header = {},
                             const ExportObserver& observer = {},
                             const ExportOptions& options = {});

// Writes the rest of the workbook; false when a write failed (error).
bool closeWorkbook(Workbook& workbook);

// The longest text a cell takes: a field's CSV text, or a cleaned name.
inline constexpr size_t kMaxCellBytes =
    kCsvTextBytes > 4 * kMaxNameChars ? kCsvTextBytes : 4 * kMaxNameChars;
// Room for one cell's text as the sheet's XML holds it.
inline constexpr size_t kCellTextBytes = 7 * kMaxCellBytes + 1;

// A cell's text (UTF-8, at most kMaxCellBytes) as the sheet's XML holds it,
// ended by a zero byte: what XML cannot hold (U+0000..U+001F but tab and
// line feed, U+FFFE and U+FFFF) as the escape _xHHHH_, and the underscore
// that begins a text that looks like one as _x005F_, so that a reader gives
// the text back as it was; a carriage return is escaped too, as XML readers
// turn it into a line feed; & < > as XML's entities. Returns the bytes
// before the zero byte.
size_t putCellText(std::string_view text, char* out);

}  // namespace songconv
