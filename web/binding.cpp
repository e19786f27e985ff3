// The page's entry into the song-list library, compiled to WebAssembly. The
// database stays in the page's worker: every walk reads it block by block
// through Module.readBlock (the worker's reads of the file), so that the
// module's memory holds no copy of it. Each export returns a handle to its
// result, which the worker reads through the accessors below and then frees.
#include <emscripten/emscripten.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "run/forms.h"
#include "run/list_run.h"
#include "songlist/export.h"
#include "songlist/language_table.h"
#include "songlist/messages.h"
#include "songlist/record_layout.h"
#include "text/byte_stream.h"
#include "text/names.h"

namespace {

using songconv::ExportEnd;
using songconv::ExportResult;
using songconv::kLanguageCount;
using songconv::kLanguageTable;
using songconv::LanguageEntry;

// At most this many "Character replaced" lines are kept; the rest are only
// counted, so that a database full of unmapped codes cannot fill the memory.
constexpr int64_t kMaxReplacementLines = 10000;

// The shown list's texts are handed to the worker in pieces of about this
// many UTF-16 units (whole songs each), so that the module never holds more.
constexpr size_t kColumnPieceUnits = size_t{1} << 20;

}  // namespace

// The database as the worker reads it, by position.
struct FileSource {
  double offset = 0;
};

// Where an export reads the database: the worker's file (no bytes), or a
// database in memory (the warm-up's).
struct Database {
  const uint8_t* bytes = nullptr;
  size_t size = 0;
};

// One export: the file's bytes (when kept), the command line's standard-error
// lines and the result.
struct WebExport {
  std::string output;
  std::string messages;
  ExportResult result;
  int64_t replacementLines = 0;  // lines kept in messages
  int64_t omittedLines = 0;      // lines counted past kMaxReplacementLines
  FileSource file;
  songconv::ByteReader db;
};

namespace {

// Copies up to capacity bytes of the database from offset to dst; returns
// how many (0 at its end), or -1 when the file cannot be read.
EM_JS(double, readFileBlock, (double offset, uint8_t* dst, double capacity),
      { return Module.readBlock(offset, dst, capacity); });

// Hands the worker a piece of the shown list: units UTF-16 units of text and
// the end of each cell's text in them, counted from the piece's start.
EM_JS(void, putColumnPiece,
      (const uint16_t* units, double unitCount, const uint32_t* ends, double cellCount),
      { Module.onColumnPiece(units, unitCount, ends, cellCount); });

size_t readFromFile(void* context, uint8_t* dst, size_t capacity, int& error) {
  FileSource& file = *static_cast<FileSource*>(context);
  const double count = readFileBlock(file.offset, dst, static_cast<double>(capacity));
  if (count < 0) {
    error = EIO;
    return 0;
  }
  file.offset += count;
  return static_cast<size_t>(count);
}

// A reader of the database from the start of entry's list: the bytes before
// it are never read.
void openListReader(songconv::ByteReader& reader, FileSource& file, const LanguageEntry& entry) {
  file.offset = static_cast<double>(entry.startOffset);
  songconv::openReaderAt(reader, songconv::ByteSource{&file, readFromFile}, entry.startOffset);
}

void openDatabase(WebExport& run, const Database& db, const LanguageEntry& entry) {
  if (db.bytes != nullptr)
    songconv::openMemoryReader(run.db, db.bytes, db.size);
  else
    openListReader(run.db, run.file, entry);
}

// Tells the page how far the database has been read.
EM_JS(void, reportProgress, (int list, double offset), {
  if (Module.onProgress) Module.onProgress(list, offset);
});

struct ProgressContext {
  WebExport* run;
  int list;
};

void noteReplaced(void* context, int64_t song, int count) {
  WebExport& run = *static_cast<ProgressContext*>(context)->run;
  for (int i = 0; i < count; ++i) {
    if (run.replacementLines == kMaxReplacementLines) {
      ++run.omittedLines;
      continue;
    }
    run.messages += songconv::replacedMessage(song);
    ++run.replacementLines;
  }
}

void noteProgress(void* context, uint64_t offset) {
  const ProgressContext& progress = *static_cast<ProgressContext*>(context);
  reportProgress(progress.list, static_cast<double>(offset));
}

int discardBytes(void*, const uint8_t*, size_t) {
  return 0;
}

// Splits text at each separator; an empty text gives no part.
std::vector<std::string_view> splitAt(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  if (text.empty()) return parts;
  for (size_t from = 0;;) {
    size_t end = text.find(separator, from);
    parts.push_back(text.substr(from, end == std::string_view::npos ? end : end - from));
    if (end == std::string_view::npos) return parts;
    from = end + 1;
  }
}

// Where a run's lists are read, and whose progress is told.
struct RunSource {
  WebExport* run;
  const Database* db;
  ProgressContext progress;
};

void openRunList(void* context, const LanguageEntry& entry, songconv::ByteReader& db) {
  RunSource& source = *static_cast<RunSource*>(context);
  source.progress.list = static_cast<int>(&entry - kLanguageTable);
  if (source.db->bytes != nullptr) {
    songconv::openMemoryReader(db, source.db->bytes, source.db->size);
  } else {
    openListReader(db, source.run->file, entry);
  }
}

void addMessage(void* context, const std::string& line) {
  static_cast<RunSource*>(context)->run->messages += line;
}

// The names of a first row: cells parted by U+001F.
std::vector<std::string> headerNames(std::string_view text) {
  std::vector<std::string> names;
  for (std::string_view name : splitAt(text, '\x1f')) names.emplace_back(name);
  return names;
}

// Runs request over db as the command line runs it for dbName, the
// messages and the file's bytes (when keep is set) into run. modified is
// the database's modification time in seconds since 1970, or a negative
// number when not known. Neither sink reports a failure: running out of
// memory aborts the module, which the worker then loads anew.
void runRequest(WebExport& run, const Database& db, songconv::RunRequest& request,
                const char* dbName, double modified, bool keep) {
  RunSource source{&run, &db, ProgressContext{&run, 0}};
  songconv::RunHooks hooks;
  hooks.context = &source;
  hooks.openList = openRunList;
  hooks.say = addMessage;
  hooks.observer.context = &source.progress;
  hooks.observer.replaced = noteReplaced;
  hooks.observer.progress = noteProgress;
  request.dbName = dbName;
  if (modified >= 0) request.modified = static_cast<int64_t>(modified);
  songconv::RunResult result = songconv::runExport(
      request, hooks,
      keep ? songconv::stringSink(run.output) : songconv::ByteSink{nullptr, discardBytes});
  run.result = result.last;
  run.result.end = result.end;
  run.result.error = result.error;
  if (result.end == ExportEnd::kReadFailed || result.end == ExportEnd::kWriteFailed) {
    run.output.clear();
  }
}

// The workbook of the lists in lists (one sheet each, in the table's order),
// with the messages the command line writes for `songconv --xlsx` (each
// list's in turn, as for `--xlsx --all`). headers, when not null, holds a
// first row for each sheet: the sheets' rows parted by U+001E, a row's cells
// (one per column of the list's table) by U+001F, an empty part for a sheet
// without one; sheets likewise the sheets' names (the letter where there is
// none). modified as for runRequest; letterPaper non-zero prints the
// sheets on Letter paper instead of A4. Of options, only the chosen
// songs count. The result is the last list's, or kCutShort when any list
// was cut short.
void exportWorkbook(WebExport& run, const Database& db, uint32_t lists, const char* headers,
                    const char* sheets, const char* dbName, double modified, int letterPaper,
                    const songconv::ExportOptions& options = {}) {
  std::vector<std::string_view> sheetHeaders = splitAt(headers ? headers : "", '\x1e');
  std::vector<std::string_view> sheetNames = splitAt(sheets ? sheets : "", '\x1e');
  songconv::RunRequest request;
  request.form = songconv::FileForm::kWorkbook;
  request.letterPaper = letterPaper != 0;
  request.options = options;
  for (int i = 0; i < static_cast<int>(kLanguageCount); ++i) {
    if ((lists >> i & 1) == 0) continue;
    const size_t sheet = request.lists.size();
    songconv::RunList list;
    list.entry = &kLanguageTable[i];
    if (sheet < sheetNames.size()) list.sheetName = std::string(sheetNames[sheet]);
    if (sheet < sheetHeaders.size() && !sheetHeaders[sheet].empty()) {
      list.hasHeader = true;
      list.header = headerNames(sheetHeaders[sheet]);
    }
    request.lists.push_back(std::move(list));
  }
  runRequest(run, db, request, dbName, modified, true);
}

// The shown list's texts, gathered a piece at a time: each cell's UTF-16
// units, and where each cell ends.
struct ColumnSink {
  bool keep;     // false: the pieces are dropped, not handed over
  double limit;  // the songs wanted; the walk ends after them
  double songs = 0;
  std::vector<uint16_t> units;
  std::vector<uint32_t> ends;
};

void flushColumns(ColumnSink& sink) {
  if (sink.ends.empty()) return;
  if (sink.keep)
    putColumnPiece(sink.units.data(), static_cast<double>(sink.units.size()), sink.ends.data(),
                   static_cast<double>(sink.ends.size()));
  sink.units.clear();
  sink.ends.clear();
}

int putColumnRow(void* context, const uint16_t* const* cells, const size_t* lengths, size_t count) {
  ColumnSink& sink = *static_cast<ColumnSink*>(context);
  for (size_t cell = 0; cell < count; ++cell) {
    sink.units.insert(sink.units.end(), cells[cell], cells[cell] + lengths[cell]);
    sink.ends.push_back(static_cast<uint32_t>(sink.units.size()));
  }
  if (sink.units.size() >= kColumnPieceUnits) flushColumns(sink);
  return ++sink.songs >= sink.limit ? ECANCELED : 0;
}

}  // namespace

extern "C" {

// What the page needs to know of the module, as JSON: the output forms
// (kFormTable's rows, whose places are the numbers the functions below take
// for them), the ends of an export by name with their numbers; every text encoding's name; and each
// list of the table (its letter, offset, help text, the columns of its table and the name of its
// encoding).
EMSCRIPTEN_KEEPALIVE const char* songconv_describe() {
  static std::string description;
  if (!description.empty()) return description.c_str();
  auto quoted = [](std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  };
  auto flag = [](bool value) { return value ? std::string("true") : std::string("false"); };
  std::string json = "{\"forms\":[";
  for (const songconv::FormEntry& form : songconv::kFormTable) {
    if (&form != songconv::kFormTable) json += ",";
    json += "{\"name\":" + quoted(form.name) + ",\"option\":" + quoted(form.option) +
            ",\"extension\":" + quoted(form.extension) +
            ",\"mediaType\":" + quoted(form.mediaType) + ",\"header\":" + flag(form.takesHeader) +
            ",\"mark\":" + flag(form.takesMark) + "}";
  }
  json += "],\"ends\":{";
  for (ExportEnd end : songconv::kExportEnds) {
    if (end != songconv::kExportEnds[0]) json += ",";
    json += quoted(songconv::exportEndName(end)) + ":" + std::to_string(static_cast<int>(end));
  }
  json += "},\"encodings\":[";
  for (songconv::TextEncoding encoding : songconv::kTextEncodings) {
    if (encoding != songconv::kTextEncodings[0]) json += ",";
    json += quoted(songconv::textEncodingName(encoding));
  }
  json += "],\"lists\":[";
  for (const LanguageEntry& entry : kLanguageTable) {
    if (&entry != kLanguageTable) json += ",";
    json += "{\"letter\":" + quoted(std::string_view(&entry.letter, 1)) +
            ",\"start\":" + std::to_string(entry.startOffset) + ",\"help\":" + quoted(entry.help) +
            ",\"columns\":" + std::to_string(songconv::lineColumns(entry.form).fields) +
            ",\"encoding\":" + quoted(songconv::textEncodingName(entry.encoding)) + "}";
  }
  description = json + "]}";
  return description.c_str();
}

// name (UTF-8) as every saved file writes it in a header row: the page shows
// what it will write. The text is valid until the next call.
EMSCRIPTEN_KEEPALIVE const char* songconv_clean_name(const char* name) {
  static std::string cleaned;
  cleaned = songconv::cleanName(name);
  return cleaned.c_str();
}

namespace {

// Exports list in form (its place in kFormTable), with the byte-order mark
// when mark is non-zero and the form takes one, the songs of chosen only
// when it is not null. header, when not null, is the first row
// (a cell per column of the list's table, parted by U+001F) of a CSV file
// or a workbook.
WebExport* exportList(const Database& db, int list, int form, int mark, int keep,
                      const char* dbName, const char* header, const char* sheet, double modified,
                      int letterPaper, const std::vector<int64_t>* chosen = nullptr) {
  if (list < 0 || list >= static_cast<int>(kLanguageCount) || form < 0 ||
      form >= static_cast<int>(songconv::kFormCount))
    return nullptr;
  const LanguageEntry& entry = kLanguageTable[list];
  const auto fileForm = static_cast<songconv::FileForm>(form);
  songconv::ExportOptions options;
  if (chosen != nullptr) {
    options.chosen = true;
    options.songs = chosen->data();
    options.songCount = chosen->size();
  }
  auto run = std::make_unique<WebExport>();
  if (fileForm == songconv::FileForm::kWorkbook) {
    exportWorkbook(*run, db, uint32_t{1} << list, header, sheet, dbName, modified, letterPaper,
                   options);
    if (keep == 0) run->output.clear();
    return run.release();
  }
  songconv::RunRequest request;
  request.form = fileForm;
  request.byteOrderMark = mark != 0;
  request.options = options;
  songconv::RunList only;
  only.entry = &entry;
  only.hasHeader = header != nullptr;
  if (header != nullptr) only.header = headerNames(header);
  request.lists.push_back(std::move(only));
  runRequest(*run, db, request, dbName, modified, keep != 0);
  return run.release();
}

}  // namespace

// Exports list (an index into the language table) from the database in the
// given form (its number among songconv_describe's forms), with the byte-order mark when mark is
// non-zero and the form takes one. The output bytes are kept only when keep is non-zero. The
// messages are the lines the command line writes to standard error for `songconv
// [--csv [--bom] | --xlsx] NAME OUT LETTER`, where NAME is dbName. header, when not null, is the
// first row of a CSV file or a workbook: a cell per column of the list's table, parted by U+001F;
// sheet, the workbook's sheet's name (the letter when null); modified as for exportWorkbook.
// Returns null only when list or form is out of range.
EMSCRIPTEN_KEEPALIVE WebExport* songconv_export(int list, int form, int mark, int keep,
                                                const char* dbName, const char* header,
                                                const char* sheet, double modified,
                                                int letterPaper) {
  return exportList(Database{}, list, form, mark, keep, dbName, header, sheet, modified,
                    letterPaper);
}

// The workbook of the lists in lists (bit i for the table's row i, -1 for
// every list, which is what `songconv --xlsx --all NAME OUT` writes), one
// sheet each, with its messages; headers, sheets, modified and letterPaper
// as for exportWorkbook (null: none).
EMSCRIPTEN_KEEPALIVE WebExport* songconv_export_workbook(const char* dbName, int lists,
                                                         const char* headers, const char* sheets,
                                                         double modified, int letterPaper) {
  auto run = std::make_unique<WebExport>();
  exportWorkbook(*run, Database{}, static_cast<uint32_t>(lists), headers, sheets, dbName, modified,
                 letterPaper);
  return run.release();
}

// The shown list's texts, handed to Module.onColumnPiece a piece at a time
// (the cells of the list's table, one per field: lineColumns' fields); the
// result tells how the walk ended and how many songs
// it gave. The walk ends after limit songs, as a failed write (the songs of
// the first page, shown while the rest is read).
EMSCRIPTEN_KEEPALIVE WebExport* songconv_export_columns(int list, double limit) {
  if (list < 0 || list >= static_cast<int>(kLanguageCount)) return nullptr;
  const LanguageEntry& entry = kLanguageTable[list];
  auto run = std::make_unique<WebExport>();
  openDatabase(*run, Database{}, entry);
  ColumnSink sink{true, limit, 0, {}, {}};
  sink.units.reserve(kColumnPieceUnits +
                     songconv::kMaxLineColumns * (songconv::kMaxFieldBytes + 1));
  ProgressContext progress{run.get(), list};
  songconv::ExportObserver observer;
  observer.context = &progress;
  observer.progress = noteProgress;
  run->result =
      songconv::exportSongUnits(run->db, entry, songconv::UnitSink{&sink, putColumnRow}, observer);
  flushColumns(sink);
  return run.release();
}

// How the export ended: its number among songconv_describe's ends (a
// workbook that could not be written ends as writeFailed, the last message
// saying why).
EMSCRIPTEN_KEEPALIVE int songconv_end(const WebExport* run) {
  return static_cast<int>(run->result.end);
}

EMSCRIPTEN_KEEPALIVE double songconv_songs(const WebExport* run) {
  return static_cast<double>(run->result.songs);
}

// The songs of those that hold no text (isBlankField), such as the records
// of zero bytes before the first list of a database, which the command line
// writes as lines of empty columns.
EMSCRIPTEN_KEEPALIVE double songconv_blank(const WebExport* run) {
  return static_cast<double>(run->result.blank);
}

EMSCRIPTEN_KEEPALIVE double songconv_replaced(const WebExport* run) {
  return static_cast<double>(run->result.replaced);
}

EMSCRIPTEN_KEEPALIVE double songconv_cut_offset(const WebExport* run) {
  return static_cast<double>(run->result.cutOffset);
}

EMSCRIPTEN_KEEPALIVE const uint8_t* songconv_output(const WebExport* run) {
  return reinterpret_cast<const uint8_t*>(run->output.data());
}

EMSCRIPTEN_KEEPALIVE double songconv_output_size(const WebExport* run) {
  return static_cast<double>(run->output.size());
}

EMSCRIPTEN_KEEPALIVE const char* songconv_messages(const WebExport* run) {
  return run->messages.c_str();
}

// "Character replaced" lines left out of the messages.
EMSCRIPTEN_KEEPALIVE double songconv_omitted_lines(const WebExport* run) {
  return static_cast<double>(run->omittedLines);
}

EMSCRIPTEN_KEEPALIVE void songconv_free(WebExport* run) {
  delete run;
}

// Exports only some songs of list: those whose indexes (counted from 0) are
// in songs, in that order (the order the page shows them in; none twice).
// Returns null when list or form is out of range, or when a song is not in
// the list. mark, sheet and modified as for songconv_export.
EMSCRIPTEN_KEEPALIVE WebExport* songconv_export_songs(int list, int form, int mark,
                                                      const char* dbName, const char* header,
                                                      const char* sheet, double modified,
                                                      int letterPaper, const int32_t* songs,
                                                      int count) {
  const std::vector<int64_t> chosen(songs, songs + (count > 0 ? count : 0));
  std::unique_ptr<WebExport> run(exportList(Database{}, list, form, mark, 1, dbName, header, sheet,
                                            modified, letterPaper, &chosen));
  if (run != nullptr && run->result.songs != static_cast<int64_t>(chosen.size()) &&
      (run->result.end == ExportEnd::kComplete || run->result.end == ExportEnd::kCutShort))
    return nullptr;
  return run.release();
}

// Runs each walk the page uses over small databases made here, once for
// each way of reading text, so that the engine has compiled them fully
// before a real database is read: a walk over a large list is one long call,
// which goes on in the code it began in.
EMSCRIPTEN_KEEPALIVE void songconv_warm_up() {
  constexpr int kSongs = 4000;
  // A save in an order of the page's own: the songs reversed.
  std::vector<int64_t> reversed;
  for (int song = kSongs; song-- > 0;) reversed.push_back(song);
  for (char letter : {'C', 'V', 'E', 'K'}) {
    const LanguageEntry& entry = *songconv::findLanguage(letter);
    std::string bytes(entry.startOffset, '\0');
    for (int song = 0; song < kSongs; ++song) {
      std::string text;
      for (int i = 0; i < 12; ++i) text += static_cast<char>(0xB0 + (song * 7 + i * 13) % 0x27);
      bytes += songconv::encodeRecord(entry, {text, "ab" + text, "", text, "12"});
    }
    bytes += songconv::encodeListEnd();
    const Database db{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
    for (int round = 0; round < 3; ++round) {
      delete exportList(db, static_cast<int>(&entry - kLanguageTable), 0, 0, 0, "", nullptr,
                        nullptr, -1, 0);
      delete exportList(db, static_cast<int>(&entry - kLanguageTable), 0, 0, 0, "", nullptr,
                        nullptr, -1, 0, &reversed);
      auto run = std::make_unique<WebExport>();
      openDatabase(*run, db, entry);
      ColumnSink sink{false, 1e18, 0, {}, {}};
      run->result =
          songconv::exportSongUnits(run->db, entry, songconv::UnitSink{&sink, putColumnRow}, {});
    }
  }
}

}  // extern "C"
