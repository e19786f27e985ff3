// The workbook form: song lists as an Office Open XML workbook (.xlsx),
// written by libxlsxwriter. Each list is one sheet named after its letter,
// with the rows and columns of the CSV form; every cell holds its text as a
// string, and an empty text is a blank cell. The library writes the workbook
// to a file that it opens by name when the workbook is closed; until then the
// rows go to its own temporary files (its constant-memory mode), so a list of
// any length takes the same memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "songlist/export.h"
#include "songlist/language_table.h"
#include "text/byte_stream.h"
#include "text/csv_text.h"

struct lxw_workbook;
struct lxw_format;

namespace songconv {

struct Workbook {
  lxw_workbook* book = nullptr;
  lxw_format* text = nullptr;  // the cells' format: text ("@")
  std::string failure;         // why the workbook failed, once it has
};

// Starts a workbook that closeWorkbook writes to the file at path. False,
// with failure set, when the library cannot start one.
bool openWorkbook(Workbook& workbook, const std::string& path);

// Exports the list of entry from db, which stands at the start of the
// database, into a new sheet named after its letter, after a first row of
// the texts in header when there are any (the page's column names); of
// options, only the chosen songs count (exportSongRows). A row
// the library cannot take ends the export (kWriteFailed), and failure says
// why.
ExportResult writeListSheet(Workbook& workbook, ByteReader& db, const LanguageEntry& entry,
                            const ExportObserver& observer = {},
                            const std::vector<std::string_view>& header = {},
                            const ExportOptions& options = {});

// Writes the workbook's file and frees the workbook. False, with failure
// set, when the file could not be written.
bool closeWorkbook(Workbook& workbook);

// Room for one cell's text as the workbook stores it.
inline constexpr size_t kCellTextBytes = 7 * kCsvTextBytes + 1;

// A cell's text (UTF-8) in the form the format stores, ended by a zero byte:
// what XML cannot hold (U+0000..U+001F but tab and line feed, U+FFFE and
// U+FFFF) as the escape _xHHHH_, and the underscore that begins a text that
// looks like one as _x005F_, so that a reader gives the text back as it was.
// A carriage return is escaped too, as XML readers turn it into a line feed.
// Returns the bytes before the zero byte.
size_t putCellText(std::string_view text, char* out);

}  // namespace songconv
