// The output forms, one row each: what the command line's options and
// --help, the page's module (songconv_describe) and the page's save buttons
// all read. A form's writer is chosen in runExport (list_run.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace songconv {

// The form of the file a run writes.
enum class FileForm : uint8_t {
  kList,      // the list's own form
  kCsv,       // standard CSV
  kWorkbook,  // an Excel workbook, a sheet for each list
};

struct FormEntry {
  FileForm form;
  const char* name;       // as the page and its module name it
  const char* option;     // the command line's option; "" for the form without one
  const char* extension;  // of the file the page saves
  const char* mediaType;  // of the file the page saves
  bool takesHeader;       // a first row of column names (--header)
  bool takesMark;         // the UTF-8 byte-order mark first (--bom)
  bool takesEveryList;    // every list in one file (--all), printed on Letter paper (--letter)
  // What --help says of the option, a line each ("" for the form without one).
  const char* help;
};

inline constexpr FormEntry kFormTable[] = {
    {FileForm::kList, "list", "", ".txt", "text/plain", false, false, false, ""},
    {FileForm::kCsv, "csv", "--csv", ".csv", "text/csv", true, true, false,
     "standard CSV instead, for scripts and CSV readers: UTF-8, every\n"
     "field quoted, quotation marks doubled, CR LF line ends; E is read\n"
     "as Windows-1252"},
    {FileForm::kWorkbook, "workbook", "--xlsx", ".xlsx",
     "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", true, false, true,
     "an Excel workbook (.xlsx) instead, for spreadsheets: one sheet named\n"
     "after the letter, the columns of --csv, every cell kept as text"},
};
inline constexpr size_t kFormCount = std::size(kFormTable);

constexpr const FormEntry& formEntry(FileForm form) {
  return kFormTable[static_cast<size_t>(form)];
}

// Whether form is one of FileForm's values: a new one fails this switch
// until it is named here too.
constexpr bool isFileForm(FileForm form) {
  switch (form) {
    case FileForm::kList:
    case FileForm::kCsv:
    case FileForm::kWorkbook:
      return true;
  }
  return false;
}

// Each form has its row, at its own place: a form added to FileForm fails
// the switches over it (isFileForm, runExport's choice of its writer) until
// each handles it, then this check until its row is in the table.
constexpr bool everyFormInTable() {
  for (size_t i = 0; i < kFormCount; ++i) {
    if (kFormTable[i].form != static_cast<FileForm>(i)) return false;
  }
  return !isFileForm(static_cast<FileForm>(kFormCount));
}
static_assert(everyFormInTable(), "a form is missing from kFormTable, or out of its place");

}  // namespace songconv
