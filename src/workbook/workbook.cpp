#include "workbook/workbook.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace songconv {

namespace {

// A sheet's width of a column, in characters: wide enough for most titles
// (East Asian characters count twice), never wider than kWidestColumn.
constexpr double kNarrowestColumn = 4;
constexpr double kWidestColumn = 60;
constexpr double kEmptyColumn = 2;

// Every workbook carries the same creation date, so that the same database
// always gives the same bytes (the library stamps the time of the run
// otherwise): 1 January 1980, as the dates of its ZIP entries.
constexpr time_t kCreated = 315532800;

// The failure code the rows hand the export; the text is in failure.
constexpr int kRowFailed = -1;

constexpr bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Whether text[at..] reads as an escape: _x, four hex digits, _.
bool looksLikeEscape(std::string_view text, size_t at) {
  if (text.size() - at < 7 || text[at + 1] != 'x' || text[at + 6] != '_') return false;
  for (size_t i = at + 2; i < at + 6; ++i) {
    if (!isHexDigit(text[i])) return false;
  }
  return true;
}

size_t putEscape(uint32_t unit, char* out) {
  static const char kDigits[] = "0123456789ABCDEF";
  out[0] = '_';
  out[1] = 'x';
  for (int i = 0; i < 4; ++i) out[2 + i] = kDigits[unit >> (12 - 4 * i) & 0xF];
  out[6] = '_';
  return 7;
}

// How many columns the character point takes on screen: two for the wide
// East Asian blocks.
int displayWidth(uint32_t point) {
  bool wide = (point >= 0x1100 && point <= 0x115F) || (point >= 0x2E80 && point <= 0xA4CF) ||
              (point >= 0xAC00 && point <= 0xD7A3) || (point >= 0xF900 && point <= 0xFAFF) ||
              (point >= 0xFE30 && point <= 0xFE4F) || (point >= 0xFF00 && point <= 0xFF60) ||
              (point >= 0xFFE0 && point <= 0xFFE6) || point >= 0x20000;
  return wide ? 2 : 1;
}

// The width of text (valid UTF-8) on screen.
int textWidth(std::string_view text) {
  int width = 0;
  for (size_t i = 0; i < text.size();) {
    auto lead = static_cast<uint8_t>(text[i]);
    size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    uint32_t point = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (size_t k = 1; k < length && i + k < text.size(); ++k) {
      point = point << 6 | (static_cast<uint8_t>(text[i + k]) & 0x3F);
    }
    width += displayWidth(point);
    i += length;
  }
  return width;
}

// One sheet being written: where the next row goes and the widest text of
// each column so far.
struct Sheet {
  Workbook* workbook;
  lxw_worksheet* worksheet;
  lxw_row_t row = 0;
  size_t columns = 0;
  int widths[kMaxRowCells] = {};
  char text[kCellTextBytes];
};

bool failed(Workbook& workbook, lxw_error error) {
  if (error == LXW_NO_ERROR) return false;
  if (workbook.failure.empty()) workbook.failure = lxw_strerror(error);
  return true;
}

int putRow(void* context, const std::string_view* cells, size_t count) {
  Sheet& sheet = *static_cast<Sheet*>(context);
  Workbook& workbook = *sheet.workbook;
  if (sheet.row >= LXW_ROW_MAX) {
    workbook.failure =
        "the list has more songs than a sheet holds (" + std::to_string(LXW_ROW_MAX) + ")";
    return kRowFailed;
  }
  sheet.columns = std::max(sheet.columns, count);
  for (size_t column = 0; column < count; ++column) {
    const auto col = static_cast<lxw_col_t>(column);
    // An empty text is a blank cell: no value, the text format.
    lxw_error error;
    if (cells[column].empty()) {
      error = worksheet_write_blank(sheet.worksheet, sheet.row, col, workbook.text);
    } else {
      putCellText(cells[column], sheet.text);
      error = worksheet_write_string(sheet.worksheet, sheet.row, col, sheet.text, workbook.text);
    }
    if (failed(workbook, error)) return kRowFailed;
    sheet.widths[column] = std::max(sheet.widths[column], textWidth(cells[column]));
  }
  ++sheet.row;
  return 0;
}

}  // namespace

size_t putCellText(std::string_view text, char* out) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<uint8_t>(text[i]);
    if (byte < 0x20 && byte != '\t' && byte != '\n') {
      n += putEscape(byte, out + n);
    } else if (byte == '_' && looksLikeEscape(text, i)) {
      n += putEscape('_', out + n);
    } else if (byte == 0xEF && text.size() - i >= 3 && static_cast<uint8_t>(text[i + 1]) == 0xBF &&
               (static_cast<uint8_t>(text[i + 2]) & 0xFE) == 0xBE) {
      n += putEscape(0xFFFE | (text[i + 2] & 1), out + n);
      i += 2;
    } else {
      out[n++] = text[i];
    }
  }
  out[n] = '\0';
  return n;
}

bool openWorkbook(Workbook& workbook, const std::string& path) {
  workbook = Workbook{};
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  workbook.book = workbook_new_opt(path.c_str(), &options);
  if (workbook.book == nullptr) {
    workbook.failure = "cannot start a workbook";
    return false;
  }
  lxw_doc_properties properties{};
  properties.created = kCreated;
  workbook.text = workbook_add_format(workbook.book);
  if (workbook.text == nullptr ||
      failed(workbook, workbook_set_properties(workbook.book, &properties))) {
    if (workbook.failure.empty()) workbook.failure = "cannot start a workbook";
    return false;
  }
  format_set_num_format(workbook.text, "@");
  return true;
}

ExportResult writeListSheet(Workbook& workbook, ByteReader& db, const LanguageEntry& entry,
                            const ExportObserver& observer,
                            const std::vector<std::string_view>& header,
                            const ExportOptions& options) {
  const char name[] = {entry.letter, '\0'};
  auto sheet = std::make_unique<Sheet>();
  sheet->workbook = &workbook;
  sheet->worksheet = workbook_add_worksheet(workbook.book, name);
  ExportResult result;
  if (sheet->worksheet == nullptr) {
    workbook.failure = "cannot add a sheet";
    result.end = ExportEnd::kWriteFailed;
    result.error = kRowFailed;
    return result;
  }
  if (!header.empty() && putRow(sheet.get(), header.data(), header.size()) == kRowFailed) {
    result.end = ExportEnd::kWriteFailed;
    result.error = kRowFailed;
    return result;
  }
  result = exportSongRows(db, entry, RowSink{sheet.get(), putRow}, observer, options);
  // The columns of the list, whether or not it has songs, each as wide as
  // its widest text, in the text format, so that what is typed into the
  // sheet later stays text too.
  size_t columns = entry.form == LineForm::kSixUtf16Columns ? 6 : 3;
  for (size_t column = 0; column < columns; ++column) {
    int widest = sheet->widths[column];
    double width =
        widest == 0 ? kEmptyColumn : std::clamp(widest + 2.0, kNarrowestColumn, kWidestColumn);
    const auto col = static_cast<lxw_col_t>(column);
    if (failed(workbook, worksheet_set_column(sheet->worksheet, col, col, width, workbook.text)) &&
        result.end != ExportEnd::kReadFailed) {
      result.end = ExportEnd::kWriteFailed;
      result.error = kRowFailed;
    }
  }
  return result;
}

bool closeWorkbook(Workbook& workbook) {
  if (workbook.book == nullptr) return workbook.failure.empty();
  // The library's own reason for a file it could not write is a general
  // one; the system's (a full disk) is what errno holds after it.
  errno = 0;
  lxw_error error = workbook_close(workbook.book);
  int system = errno;
  workbook.book = nullptr;
  workbook.text = nullptr;
  if (error != LXW_NO_ERROR && system != 0 && workbook.failure.empty()) {
    workbook.failure = std::strerror(system);
  }
  return !failed(workbook, error) && workbook.failure.empty();
}

}  // namespace songconv
