// One run of an export, as both front ends make it: each list's start
// message, its header row, the list written in the form asked for, the
// cut-short message and the total. The command line and the page differ
// only in where the database is read, where the messages go and where the
// file ends up (the hooks).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run/forms.h"
#include "songlist/export.h"
#include "songlist/file_time.h"
#include "songlist/language_table.h"
#include "text/byte_stream.h"

namespace songconv {

// One list of a run.
struct RunList {
  const LanguageEntry* entry = nullptr;
  // The names of a first row, as given (cleaned by the run), one for each
  // of the list's fields from the first; missing ones are empty. kCsv and
  // kWorkbook only.
  bool hasHeader = false;
  std::vector<std::string> header;
  std::string sheetName;  // kWorkbook: the sheet's name; empty for the letter
};

struct RunRequest {
  FileForm form = FileForm::kList;
  bool byteOrderMark = false;       // kCsv: the UTF-8 byte-order mark first
  std::vector<RunList> lists;       // one; several only for kWorkbook
  std::string dbName;               // the database as the messages name it
  int64_t modified = kUnknownTime;  // the database's, for the workbook
  bool letterPaper = false;         // kWorkbook: Letter instead of A4
  unsigned usableCpus = 1;          // kWorkbook: the CPUs its compressing may use
  ExportOptions options;            // the kernel and the chosen songs
};

struct RunHooks {
  void* context = nullptr;
  // Opens db at the start of the database, for entry's list.
  void (*openList)(void* context, const LanguageEntry& entry, ByteReader& db) = nullptr;
  // Takes each message line.
  void (*say)(void* context, const std::string& line) = nullptr;
  // Called once the output is written whole, before a single list's total,
  // which is said only when it returns true (the file is in place). Null:
  // the total is said.
  bool (*finish)(void* context) = nullptr;
  ExportObserver observer;
};

struct RunResult {
  ExportEnd end = ExportEnd::kComplete;  // kCutShort when any list was cut short
  int64_t songs = 0;                     // the last list's
  int error = 0;                         // kReadFailed, kWriteFailed: the code
  ExportResult last;                     // the last list's export, as it ended
};

// Writes the request's lists to out and says how it goes: each list's
// start message, then, when a list is cut short, the cut-short message;
// with several lists each list's total after it, with one the total at the
// end. A failed read or write ends the run at once, without a total (and
// without finish). Running out of memory throws std::bad_alloc.
RunResult runExport(const RunRequest& request, const RunHooks& hooks, ByteSink out);

// The workbook's title for the lists of the database dbName: its file name,
// with the list's letter when there is one list ("songs.db (C)").
std::string workbookTitle(const std::string& dbName, const std::vector<RunList>& lists);

}  // namespace songconv
