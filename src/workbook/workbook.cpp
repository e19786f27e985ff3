#include "workbook/workbook.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "text/utf8.h"
#include "workbook/deflate_blocks.h"
#include "workbook/zip_writer.h"

namespace songconv {

namespace {

// A sheet's rows, the header row included.
constexpr uint64_t kSheetRows = 1048576;
// A sheet's XML stays below the 4 GiB of a ZIP part without Zip64; a longer
// one goes on in the next sheet.
constexpr uint64_t kSheetPartBytes = uint64_t{4000} << 20;
// The columns' widths come from the first rows of each sheet; the sheet's
// head, which gives them, waits in memory with the rows after them up to
// kHeadWaitBytes, so that a sheet that ends by then is headed by its range.
constexpr size_t kWidthRows = 1000;
constexpr size_t kHeadWaitBytes = size_t{4} << 20;
// zlib's level for the sheets: the fastest, which already packs the
// sheet's repeated markup well.
constexpr int kSheetLevel = 1;

// A sheet's width of a column, in characters: wide enough for most titles
// (East Asian characters count twice), never wider than kWidestColumn.
constexpr double kNarrowestColumn = 4;
constexpr double kWidestColumn = 60;
constexpr double kEmptyColumn = 2;

// The most a sheet's name holds (UTF-16 units).
constexpr size_t kSheetNameUnits = 31;

// The most digits of a row's number.
constexpr size_t kMaxRowNumberDigits = 7;
static_assert(kSheetRows < 10000000, "a row's number fits its digits");

constexpr bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Whether text[at..] reads as an escape: _x, four hex digits, _; or _X,
// which some readers decode as well.
bool looksLikeEscape(std::string_view text, size_t at) {
  if (text.size() - at < 7 || (text[at + 1] != 'x' && text[at + 1] != 'X') || text[at + 6] != '_') {
    return false;
  }
  for (size_t i = at + 2; i < at + 6; ++i) {
    if (!isHexDigit(text[i])) return false;
  }
  return true;
}

// A piece of markup, its length known at compile time.
struct Markup {
  const char* text;
  size_t length;
  template <size_t N>
  constexpr Markup(const char (&literal)[N]) : text(literal), length(N - 1) {}
};
constexpr Markup kAmpersand = "&amp;";
constexpr Markup kLessThan = "&lt;";
constexpr Markup kGreaterThan = "&gt;";

size_t putEscape(uint32_t unit, char* out) {
  static const char kDigits[] = "0123456789ABCDEF";
  out[0] = '_';
  out[1] = 'x';
  for (int i = 0; i < 4; ++i) out[2 + i] = kDigits[unit >> (12 - 4 * i) & 0xF];
  out[6] = '_';
  return 7;
}

// The bytes putCellText looks at: the C0 controls, & < > _, and the lead
// byte of U+FFFE and U+FFFF.
struct SpecialBytes {
  bool special[256] = {};
  constexpr SpecialBytes() {
    for (int b = 0; b < 0x20; ++b) special[b] = b != '\t' && b != '\n';
    for (unsigned char b : {'&', '<', '>', '_'}) special[b] = true;
    special[0xEF] = true;
  }
};
constexpr SpecialBytes kSpecial;

// How many columns the character point takes on screen: two for the wide
// East Asian blocks.
int displayWidth(uint32_t point) {
  bool wide = (point >= 0x1100 && point <= 0x115F) || (point >= 0x2E80 && point <= 0xA4CF) ||
              (point >= 0xAC00 && point <= 0xD7A3) || (point >= 0xF900 && point <= 0xFAFF) ||
              (point >= 0xFE30 && point <= 0xFE4F) || (point >= 0xFF00 && point <= 0xFF60) ||
              (point >= 0xFFE0 && point <= 0xFFE6) || point >= 0x20000;
  return wide ? 2 : 1;
}

// The code point of the UTF-8 character at text[at..] and its length, or
// U+FFFD and a length of 1 where no well-formed character begins (a lone
// surrogate's bytes included).
uint32_t utf8At(std::string_view text, size_t at, size_t& length) {
  uint32_t point = 0;
  length = songconv::decodeUtf8(reinterpret_cast<const uint8_t*>(text.data()) + at,
                                text.size() - at, point);
  if (length == 0 || songconv::isSurrogate(point)) {
    length = 1;
    return 0xFFFD;
  }
  return point;
}

// The width of text (valid UTF-8) on screen.
int textWidth(std::string_view text) {
  int width = 0;
  for (size_t i = 0; i < text.size();) {
    size_t length = 1;
    width += displayWidth(utf8At(text, i, length));
    i += length;
  }
  return width;
}

// text with & < > " as XML's entities (valid UTF-8 without controls).
std::string xmlEscaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The UTF-16 units of text (valid UTF-8).
size_t utf16Units(std::string_view text) {
  size_t units = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<uint8_t>(text[i]);
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

// The first units of text (valid UTF-8), whole characters only.
std::string firstUnits(std::string_view text, size_t most) {
  size_t units = 0;
  size_t end = 0;
  while (end < text.size()) {
    auto lead = static_cast<uint8_t>(text[end]);
    size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    size_t need = length == 4 ? 2 : 1;
    if (units + need > most) break;
    units += need;
    end += length;
  }
  return std::string(text.substr(0, end));
}

// A sheet name Excel takes: no : \ / ? * [ ], no apostrophe at either end,
// never empty, at most 31 units with room for suffix.
std::string sheetName(std::string_view wanted, std::string_view suffix) {
  std::string name;
  for (char c : cleanName(wanted)) {
    if (std::strchr(":\\/?*[]", c) == nullptr) name += c;
  }
  while (!name.empty() && name.front() == '\'') name.erase(0, 1);
  name = firstUnits(name, kSheetNameUnits - utf16Units(suffix));
  while (!name.empty() && (name.back() == '\'' || name.back() == ' ')) name.pop_back();
  if (name.empty()) name = "Sheet";
  return name + std::string(suffix);
}

// Whether two sheet names are the same to Excel (ASCII letters in either
// case).
bool sameSheetName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string columnName(size_t column) {
  return std::string(1, static_cast<char>('A' + column));
}

// The earliest and the latest creation times written: 1980-01-01T00:00:00Z
// and 9999-12-31T23:59:59Z.
constexpr int64_t kEarliestCreated = 315532800;
constexpr int64_t kLatestCreated = 253402300799;

// A time as the document's properties write it: 2024-01-02T03:04:05Z.
std::string w3cTime(int64_t seconds) {
  int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  int64_t rest = seconds - days * 86400;
  // Days since 1970-01-01 as a civil date (proleptic Gregorian).
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2);
  char text[128];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return text;
}

constexpr const char* kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr const char* kMainNamespace =
    "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
constexpr const char* kRelationshipNamespace =
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// The styles: cell format 0, every cell's, is text ("@"); 1 is bold text,
// the header row's.
constexpr const char* kStyles =
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
    "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
    "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
    "</cellStyleXfs>"
    "<cellXfs count=\"2\"><xf numFmtId=\"49\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
    "applyNumberFormat=\"1\"/><xf numFmtId=\"49\" fontId=\"1\" fillId=\"0\" borderId=\"0\" "
    "xfId=\"0\" applyNumberFormat=\"1\" applyFont=\"1\"/></cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "<dxfs count=\"0\"/><tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium9\" "
    "defaultPivotStyle=\"PivotStyleLight16\"/></styleSheet>";

struct SheetRecord {
  std::string name;
  size_t columns;
  uint64_t rows;
  bool header;
};

}  // namespace

struct WorkbookState {
  WorkbookOptions options;
  ZipWriter zip;
  DeflateStream deflate;
  std::vector<SheetRecord> sheets;
};

namespace {

int writeCompressed(void* context, const uint8_t* bytes, size_t count) {
  ZipWriter& zip = *static_cast<ZipWriter*>(context);
  zipWrite(zip, bytes, count);
  return zip.error;
}

// A small part compressed in one go.
bool addPart(WorkbookState& book, std::string_view name, std::string_view text) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::bad_alloc();
  }
  std::string packed(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(packed.data());
  z.avail_out = static_cast<uInt>(packed.size());
  int result = deflate(&z, Z_FINISH);
  packed.resize(z.total_out);
  deflateEnd(&z);
  if (result != Z_STREAM_END) throw std::bad_alloc();
  auto crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  return zipAddWhole(book.zip, name, packed, crc, text.size());
}

// A row's number as decimal text, counted up in place (one digit's carry at
// a time, rather than a conversion per row), at the start of room for one
// byte more than the most digits: copied as one word of that room, then
// the bytes past its digits written over.
struct RowNumber {
  char digits[kMaxRowNumberDigits + 1] = {'1'};
  size_t length = 1;
  void next() {
    size_t at = length;
    while (at > 0 && digits[at - 1] == '9') digits[--at] = '0';
    if (at > 0) {
      ++digits[at - 1];
    } else {
      // 9...9 becomes 10...0; a sheet's rows never pass the digits
      // (kSheetRows).
      digits[0] = '1';
      digits[length++] = '0';
    }
  }
};

// One sheet being written: its rows so far and, until the columns are
// written, the first rows' markup and the widest text of each column.
struct SheetWriter {
  WorkbookState* book;
  const LanguageEntry* entry;
  size_t columns;
  std::string baseName;
  std::vector<std::string> header;
  int part = 0;  // the sheets of this list so far
  SheetRecord record;
  bool open = false;
  bool columnsWritten = false;
  // The rows that wait for the head (room for kHeadWaitBytes and one row
  // more), firstUsed bytes of them.
  std::unique_ptr<char[]> firstRows;
  size_t firstUsed = 0;
  int widths[kMaxRowCells] = {};
  RowNumber rowNumber;  // the next row's
};

// The markup pieces of a row and its cells.
constexpr Markup kRowOpen = "<row r=\"";
constexpr Markup kRowOpenEnd = "\">";
constexpr Markup kRowClose = "</row>";
constexpr Markup kCellOpen = "<c r=\"";
constexpr Markup kBoldBlank = "\" s=\"1\"/>";
constexpr Markup kBlank = "\"/>";
constexpr Markup kBoldText = "\" s=\"1\" t=\"inlineStr\"><is>";
constexpr Markup kText = "\" t=\"inlineStr\"><is>";
constexpr Markup kPreserved = "<t xml:space=\"preserve\">";
constexpr Markup kPlain = "<t>";
constexpr Markup kTextClose = "</t></is></c>";

// The markup of one cell around its text, and of one row around its cells,
// at their longest.
constexpr size_t kCellMarkupBytes = kCellOpen.length + 1 + sizeof RowNumber::digits +
                                    kBoldText.length + kPreserved.length + kTextClose.length;
constexpr size_t kRowMarkupBytes =
    kRowOpen.length + sizeof RowNumber::digits + kRowOpenEnd.length + kRowClose.length;
static_assert(kMaxRowCells <= 26, "a column's name is one letter");
// The markup of one row holds at most this many bytes.
constexpr size_t kMaxRowBytes =
    kMaxRowCells * (kCellTextBytes + kCellMarkupBytes) + kRowMarkupBytes;
static_assert(kMaxRowBytes <= kDeflateReserveBytes, "a row fits the room of one write");

// The markup of one row at out; returns its bytes. bold: the header's.
size_t putRowMarkup(SheetWriter& sheet, const std::string_view* cells, size_t count, bool bold,
                    char* out) {
  char* at = out;
  auto put = [&](const char* text, size_t length) {
    std::memcpy(at, text, length);
    at += length;
  };
  auto putMarkup = [&](const Markup& markup) { put(markup.text, markup.length); };
  const RowNumber& number = sheet.rowNumber;
  auto putNumber = [&]() {
    std::memcpy(at, number.digits, sizeof number.digits);
    at += number.length;
  };
  putMarkup(kRowOpen);
  putNumber();
  putMarkup(kRowOpenEnd);
  for (size_t column = 0; column < sheet.columns; ++column) {
    std::string_view text = column < count ? cells[column] : std::string_view();
    if (!sheet.columnsWritten && sheet.record.rows < kWidthRows) {
      sheet.widths[column] = std::max(sheet.widths[column], textWidth(text));
    }
    // A blank cell of the plain style is no cell at all to a reader (as
    // other writers, it is left out), but the row's last one, so that every
    // row spans the sheet's columns; the header's blanks keep their bold.
    if (text.empty() && !bold && column + 1 < sheet.columns) continue;
    putMarkup(kCellOpen);
    *at++ = static_cast<char>('A' + column);
    putNumber();
    if (text.empty()) {
      putMarkup(bold ? kBoldBlank : kBlank);
      continue;
    }
    putMarkup(bold ? kBoldText : kText);
    const char first = text.front();
    const char last = text.back();
    if (first == ' ' || first == '\t' || first == '\n' || last == ' ' || last == '\t' ||
        last == '\n') {
      putMarkup(kPreserved);
    } else {
      putMarkup(kPlain);
    }
    at += putCellText(text, at);
    putMarkup(kTextClose);
  }
  putMarkup(kRowClose);
  return static_cast<size_t>(at - out);
}

bool writeFailed(const WorkbookState& book) {
  return book.zip.error != 0;
}

// The range of the cells a sheet uses: A1 alone when it has no rows.
std::string usedRange(const SheetRecord& record) {
  if (record.rows == 0) return "A1";
  return "A1:" + columnName(record.columns - 1) + std::to_string(record.rows);
}

// The sheet's head and its first rows; ended: the sheet has all its rows,
// whose range the head then gives (a reader's first guess at its size).
void writeColumns(SheetWriter& sheet, bool ended) {
  WorkbookState& book = *sheet.book;
  std::string head = kXmlHead;
  head += "<worksheet ";
  head += kMainNamespace;
  head += " ";
  head += kRelationshipNamespace;
  head += "><sheetPr><pageSetUpPr fitToPage=\"1\"/></sheetPr>";
  if (ended) head += "<dimension ref=\"" + usedRange(sheet.record) + "\"/>";
  head += "<sheetViews><sheetView ";
  if (book.sheets.size() == 1) head += "tabSelected=\"1\" ";
  head += "workbookViewId=\"0\">";
  if (sheet.record.header) {
    head +=
        "<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
        "<selection pane=\"bottomLeft\" activeCell=\"A2\" sqref=\"A2\"/>";
  }
  head += "</sheetView></sheetViews><sheetFormatPr defaultRowHeight=\"15\"/><cols>";
  for (size_t column = 0; column < sheet.columns; ++column) {
    int widest = sheet.widths[column];
    double width =
        widest == 0 ? kEmptyColumn : std::clamp(widest + 2.0, kNarrowestColumn, kWidestColumn);
    char text[120];
    std::snprintf(text, sizeof text,
                  "<col min=\"%zu\" max=\"%zu\" width=\"%g\" customWidth=\"1\"/>", column + 1,
                  column + 1, width);
    head += text;
  }
  head += "</cols><sheetData>";
  appendDeflate(book.deflate, head.data(), head.size());
  appendDeflate(book.deflate, sheet.firstRows.get(), sheet.firstUsed);
  sheet.firstUsed = 0;
  sheet.columnsWritten = true;
}

void putRow(SheetWriter& sheet, const std::string_view* cells, size_t count, bool bold) {
  WorkbookState& book = *sheet.book;
  if (!sheet.columnsWritten && sheet.firstUsed >= kHeadWaitBytes) writeColumns(sheet, false);
  if (sheet.columnsWritten) {
    char* room = reinterpret_cast<char*>(reserveDeflate(book.deflate));
    commitDeflate(book.deflate, putRowMarkup(sheet, cells, count, bold, room));
  } else {
    sheet.firstUsed +=
        putRowMarkup(sheet, cells, count, bold, sheet.firstRows.get() + sheet.firstUsed);
  }
  ++sheet.record.rows;
  sheet.rowNumber.next();
}

void putHeader(SheetWriter& sheet) {
  std::string_view cells[kMaxRowCells];
  size_t count = std::min(sheet.header.size(), sheet.columns);
  for (size_t i = 0; i < count; ++i) cells[i] = sheet.header[i];
  putRow(sheet, cells, count, true);
}

void beginSheet(SheetWriter& sheet) {
  WorkbookState& book = *sheet.book;
  ++sheet.part;
  std::string suffix = sheet.part == 1 ? "" : " (" + std::to_string(sheet.part) + ")";
  std::string name = sheetName(sheet.baseName, suffix);
  for (int again = 2;; ++again) {
    bool taken = false;
    for (const SheetRecord& other : book.sheets) taken = taken || sameSheetName(other.name, name);
    if (!taken) break;
    name = sheetName(sheet.baseName, suffix + " (" + std::to_string(again) + ")");
  }
  sheet.record = SheetRecord{name, sheet.columns, 0, !sheet.header.empty()};
  book.sheets.push_back(sheet.record);
  sheet.open = true;
  sheet.columnsWritten = false;
  sheet.firstUsed = 0;
  std::fill(std::begin(sheet.widths), std::end(sheet.widths), 0);
  sheet.rowNumber = RowNumber();
  zipBeginStreamed(book.zip, "xl/worksheets/sheet" + std::to_string(book.sheets.size()) + ".xml");
  startDeflate(book.deflate, ByteSink{&book.zip, writeCompressed});
  if (sheet.record.header) putHeader(sheet);
}

void endSheet(SheetWriter& sheet) {
  WorkbookState& book = *sheet.book;
  if (!sheet.columnsWritten) writeColumns(sheet, true);
  const SheetRecord& record = sheet.record;
  const std::string range =
      "A1:" + columnName(record.columns - 1) + std::to_string(std::max<uint64_t>(record.rows, 1));
  std::string tail = "</sheetData>";
  if (record.header) tail += "<autoFilter ref=\"" + range + "\"/>";
  tail +=
      "<pageMargins left=\"0.5\" right=\"0.5\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
      "footer=\"0.3\"/>";
  tail += book.options.letterPaper ? "<pageSetup paperSize=\"1\"" : "<pageSetup paperSize=\"9\"";
  tail +=
      " fitToWidth=\"1\" fitToHeight=\"0\" orientation=\"portrait\"/>"
      "<headerFooter><oddHeader>&amp;C&amp;A</oddHeader>"
      "<oddFooter>&amp;C&amp;P / &amp;N</oddFooter></headerFooter>";
  if (record.rows > 0) {
    tail += "<ignoredErrors><ignoredError sqref=\"" + range +
            "\" numberStoredAsText=\"1\"/></ignoredErrors>";
  }
  tail += "</worksheet>";
  appendDeflate(book.deflate, tail.data(), tail.size());
  if (!finishDeflate(book.deflate) && book.deflate.memoryFailed) throw std::bad_alloc();
  zipEndStreamed(book.zip, book.deflate.crc, book.deflate.outBytes, book.deflate.inBytes);
  book.sheets.back() = record;
  sheet.open = false;
}

int putSongRow(void* context, const std::string_view* cells, size_t count) {
  SheetWriter& sheet = *static_cast<SheetWriter*>(context);
  WorkbookState& book = *sheet.book;
  if (sheet.record.rows >= kSheetRows ||
      book.deflate.inBytes + sheet.firstUsed >= kSheetPartBytes) {
    endSheet(sheet);
    beginSheet(sheet);
  }
  putRow(sheet, cells, count, false);
  if (book.deflate.memoryFailed) throw std::bad_alloc();
  return writeFailed(book) ? book.zip.error : 0;
}

std::string workbookXml(const WorkbookState& book) {
  std::string xml = kXmlHead;
  xml += "<workbook ";
  xml += kMainNamespace;
  xml += " ";
  xml += kRelationshipNamespace;
  xml += "><workbookPr/><bookViews><workbookView/></bookViews><sheets>";
  std::string names;
  for (size_t i = 0; i < book.sheets.size(); ++i) {
    const SheetRecord& sheet = book.sheets[i];
    const std::string number = std::to_string(i + 1);
    xml += "<sheet name=\"" + xmlEscaped(sheet.name) + "\" sheetId=\"" + number + "\" r:id=\"rId" +
           number + "\"/>";
    if (!sheet.header) continue;
    std::string quoted = "'";
    for (char c : sheet.name) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    quoted += "'";
    const std::string last = columnName(sheet.columns - 1);
    names += "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"" + std::to_string(i) +
             "\" hidden=\"1\">" + xmlEscaped(quoted) + "!$A$1:$" + last + "$" +
             std::to_string(sheet.rows) + "</definedName>";
    names += "<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"" + std::to_string(i) +
             "\">" + xmlEscaped(quoted) + "!$1:$1</definedName>";
  }
  xml += "</sheets>";
  if (!names.empty()) xml += "<definedNames>" + names + "</definedNames>";
  xml += "</workbook>";
  return xml;
}

std::string workbookRelationships(const WorkbookState& book) {
  std::string xml = kXmlHead;
  xml += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (size_t i = 0; i < book.sheets.size(); ++i) {
    const std::string number = std::to_string(i + 1);
    xml += "<Relationship Id=\"rId" + number +
           "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
           "worksheet\" Target=\"worksheets/sheet" +
           number + ".xml\"/>";
  }
  xml += "<Relationship Id=\"rId" + std::to_string(book.sheets.size() + 1) +
         "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
         "Target=\"styles.xml\"/></Relationships>";
  return xml;
}

std::string contentTypes(const WorkbookState& book) {
  std::string xml = kXmlHead;
  xml +=
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
      "<Override PartName=\"/xl/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
      "<Override PartName=\"/docProps/core.xml\" "
      "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>";
  for (size_t i = 0; i < book.sheets.size(); ++i) {
    xml += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(i + 1) +
           ".xml\" ContentType=\"application/"
           "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
  }
  xml += "</Types>";
  return xml;
}

constexpr const char* kPackageRelationships =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"xl/workbook.xml\"/><Relationship Id=\"rId2\" "
    "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
    "core-properties\" Target=\"docProps/core.xml\"/></Relationships>";

std::string coreProperties(const WorkbookState& book) {
  std::string xml = kXmlHead;
  xml +=
      "<cp:coreProperties "
      "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
      "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
  std::string title = cleanName(book.options.title, 1000);
  if (!title.empty()) xml += "<dc:title>" + xmlEscaped(title) + "</dc:title>";
  xml += "<dc:creator>songconv</dc:creator>";
  if (book.options.created != kUnknownTime) {
    // The years readers take, which are also a ZIP's: 1980 to 9999.
    const std::string time =
        w3cTime(std::clamp(book.options.created, kEarliestCreated, kLatestCreated));
    xml += "<dcterms:created xsi:type=\"dcterms:W3CDTF\">" + time + "</dcterms:created>";
    xml += "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + time + "</dcterms:modified>";
  }
  xml += "</cp:coreProperties>";
  return xml;
}

}  // namespace

Workbook::Workbook() = default;
Workbook::~Workbook() = default;

size_t putCellText(std::string_view text, char* out) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // The bytes up to the next one to look at, as they are, in one copy
    // (looked at four at a time while they last).
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const bool* special = kSpecial.special;
    size_t plain = i;
    while (text.size() - plain >= 4 && !(special[bytes[plain]] | special[bytes[plain + 1]] |
                                         special[bytes[plain + 2]] | special[bytes[plain + 3]])) {
      plain += 4;
    }
    while (plain < text.size() && !special[bytes[plain]]) ++plain;
    std::memcpy(out + n, text.data() + i, plain - i);
    n += plain - i;
    i = plain;
    if (i == text.size()) break;
    const auto byte = static_cast<uint8_t>(text[i]);
    if (byte < 0x20) {
      n += putEscape(byte, out + n);
    } else if (byte == '&' || byte == '<' || byte == '>') {
      const Markup& entity = byte == '&' ? kAmpersand : byte == '<' ? kLessThan : kGreaterThan;
      std::memcpy(out + n, entity.text, entity.length);
      n += entity.length;
    } else if (byte == '_' && looksLikeEscape(text, i)) {
      n += putEscape('_', out + n);
    } else if (byte == 0xEF && text.size() - i >= 3 && static_cast<uint8_t>(text[i + 1]) == 0xBF &&
               (static_cast<uint8_t>(text[i + 2]) & 0xFE) == 0xBE) {
      n += putEscape(0xFFFE | (text[i + 2] & 1), out + n);
      i += 2;
    } else {
      out[n++] = static_cast<char>(byte);
    }
  }
  out[n] = '\0';
  return n;
}

void openWorkbook(Workbook& workbook, ByteSink out, const WorkbookOptions& options) {
  workbook.state = std::make_unique<WorkbookState>();
  workbook.error = 0;
  WorkbookState& book = *workbook.state;
  book.options = options;
  openZip(book.zip, out);
  if (!openDeflate(book.deflate, options.threads, kSheetLevel)) throw std::bad_alloc();
}

ExportResult writeListSheets(Workbook& workbook, ByteReader& db, const LanguageEntry& entry,
                             std::string_view sheetName, const std::vector<std::string>& header,
                             const ExportObserver& observer, const ExportOptions& options) {
  WorkbookState& book = *workbook.state;
  auto sheet = std::make_unique<SheetWriter>();
  sheet->book = &book;
  sheet->entry = &entry;
  sheet->columns = lineColumns(entry.form).count;
  sheet->firstRows.reset(new char[kHeadWaitBytes + kMaxRowBytes]);
  sheet->baseName = std::string(sheetName);
  for (size_t i = 0; i < header.size() && i < sheet->columns; ++i) {
    sheet->header.push_back(cleanName(header[i]));
  }
  ExportResult result;
  beginSheet(*sheet);
  if (!writeFailed(book)) {
    result = exportSongRows(db, entry, RowSink{sheet.get(), putSongRow}, observer, options);
  }
  if (!writeFailed(book)) endSheet(*sheet);
  if (writeFailed(book) && result.end != ExportEnd::kReadFailed) {
    result.end = ExportEnd::kWriteFailed;
    result.error = book.zip.error;
  }
  workbook.error = book.zip.error;
  return result;
}

bool closeWorkbook(Workbook& workbook) {
  WorkbookState& book = *workbook.state;
  if (!writeFailed(book)) {
    addPart(book, "[Content_Types].xml", contentTypes(book)) &&
        addPart(book, "_rels/.rels", std::string(kXmlHead) + kPackageRelationships) &&
        addPart(book, "docProps/core.xml", coreProperties(book)) &&
        addPart(book, "xl/workbook.xml", workbookXml(book)) &&
        addPart(book, "xl/_rels/workbook.xml.rels", workbookRelationships(book)) &&
        addPart(book, "xl/styles.xml", std::string(kXmlHead) + kStyles) && zipFinish(book.zip);
  }
  workbook.error = book.zip.error;
  return workbook.error == 0;
}

}  // namespace songconv
