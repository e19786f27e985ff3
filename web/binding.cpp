// The page's entry into the song-list library, compiled to WebAssembly. The
// database stays in the page's worker: every walk reads it block by block
// through Module.readBlock (the worker's reads of the file), so that the
// module's memory holds no copy of it. Each export returns a handle to its
// result, which the worker reads through the accessors below and then frees.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/workbook.h"
#include "songlist/export.h"
#include "songlist/language_table.h"
#include "songlist/messages.h"
#include "songlist/record_layout.h"
#include "text/byte_stream.h"

namespace {

using songconv::ExportEnd;
using songconv::ExportResult;
using songconv::kLanguageCount;
using songconv::kLanguageTable;
using songconv::LanguageEntry;

// At most this many "Character replaced" lines are kept; the rest are only
// counted, so that a database full of unmapped codes cannot fill the memory.
constexpr int64_t kMaxReplacementLines = 10000;

// The output forms the page asks for.
enum PageForm : int {
  kListForm = 0,    // the list's own form, the bytes of `songconv DB OUT L`
  kCsvForm = 1,     // `songconv --csv DB OUT L`
  kCsvWithBom = 2,  // `songconv --csv --bom DB OUT L`
  kWorkbook = 3,    // `songconv --xlsx DB OUT L`
};

// The shown list's texts are handed to the worker in pieces of about this
// many UTF-16 units (whole songs each), so that the module never holds more.
constexpr size_t kColumnPieceUnits = size_t{1} << 20;

// Where the workbook library writes the workbook, in the module's own
// memory file system, before it is copied into the export's bytes.
constexpr const char* kWorkbookPath = "/tmp/songconv.xlsx";

}  // namespace

// The database as the worker reads it, by position.
struct FileSource {
  double offset = 0;
};

// Where an export reads the database: the worker's file (no bytes), or a
// database made in memory.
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
  songconv::ByteWriter out;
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

// The failure that ends an export whose database could not be read.
bool readFailed(const WebExport& run) {
  return run.result.end == ExportEnd::kReadFailed;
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

// The bytes of the file at path, appended to bytes; false when it cannot be
// read.
bool readWholeFile(const char* path, std::string& bytes) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  char block[64 * 1024];
  size_t count = 0;
  while ((count = std::fread(block, 1, sizeof block, file)) > 0) bytes.append(block, count);
  bool read = std::ferror(file) == 0;
  std::fclose(file);
  return read;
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

// The workbook of the lists in lists (one sheet each, in the table's order),
// with the messages the command line writes for `songconv --xlsx` (each
// list's in turn, as for `--xlsx --all`). headers, when not null, holds a
// first row for each sheet: the sheets' rows parted by U+001E, a row's cells
// by U+001F, an empty part for a sheet without one. The result is the last
// list's, or kCutShort when any list was cut short, or kWriteFailed with the
// reason in the messages.
void exportWorkbook(WebExport& run, const Database& db, uint32_t lists, const char* headers,
                    const char* dbName) {
  songconv::Workbook workbook;
  bool started = songconv::openWorkbook(workbook, kWorkbookPath);
  bool cut = false;
  std::vector<std::string_view> sheetHeaders = splitAt(headers ? headers : "", '\x1e');
  size_t sheet = 0;
  for (int i = 0; started && i < static_cast<int>(kLanguageCount); ++i) {
    if ((lists >> i & 1) == 0) continue;
    std::vector<std::string_view> header;
    if (sheet < sheetHeaders.size()) header = splitAt(sheetHeaders[sheet], '\x1f');
    ++sheet;
    const LanguageEntry& entry = kLanguageTable[i];
    openDatabase(run, db, entry);
    run.messages += songconv::startMessage(entry);
    ProgressContext progress{&run, i};
    songconv::ExportObserver observer;
    observer.context = &progress;
    observer.replaced = noteReplaced;
    observer.progress = noteProgress;
    run.result = songconv::writeListSheet(workbook, run.db, entry, observer, header);
    if (run.result.end == ExportEnd::kWriteFailed || readFailed(run)) break;
    if (run.result.end == ExportEnd::kCutShort) {
      cut = true;
      run.messages += songconv::cutShortMessage(dbName, run.result.songs, run.result.cutOffset);
    }
    run.messages += songconv::totalMessage(run.result.songs);
  }
  if (readFailed(run)) {
    songconv::closeWorkbook(workbook);
    run.output.clear();
  } else if (!songconv::closeWorkbook(workbook) || !started ||
             run.result.end == ExportEnd::kWriteFailed ||
             !readWholeFile(kWorkbookPath, run.output)) {
    run.result.end = ExportEnd::kWriteFailed;
    run.output.clear();
    run.messages +=
        "songconv: " + std::string(dbName) + ": " +
        (workbook.failure.empty() ? "the workbook cannot be read back" : workbook.failure) + "\n";
  } else if (cut) {
    run.result.end = ExportEnd::kCutShort;
  }
  std::remove(kWorkbookPath);
}

// One whole record of a list.
struct RecordSpan {
  int32_t song;  // counted from 0
  const uint8_t* bytes;
  size_t length;
  bool blank;  // every field's text is empty: no byte, or a zero byte first
};

// Calls visit with each whole record of entry's list, in order, while it
// returns true; the list ends at a record of another tag or at one cut
// short, as the export's walk ends it. Returns the reader's error: 0, or the
// code of a read that failed.
template <typename Visit>
int walkRecords(const Database& db, const LanguageEntry& entry, Visit visit) {
  const songconv::RecordLayout layout = songconv::recordLayout(entry.form);
  auto reader = std::make_unique<songconv::ByteReader>();
  FileSource file;
  if (db.bytes != nullptr)
    songconv::openMemoryReader(*reader, db.bytes, db.size);
  else
    openListReader(*reader, file, entry);
  if (db.bytes != nullptr && !songconv::skipTo(*reader, entry.startOffset)) return 0;
  uint8_t record[songconv::kMaxRecordBytes];
  for (int32_t song = 0;; ++song) {
    // A whole record of any length in the reader's window is looked at where
    // it is; one that may cross the window's end is gathered first.
    if (songconv::readerAvailable(*reader) >= songconv::kMaxRecordBytes ||
        (songconv::readerAvailable(*reader) == 0 && songconv::refillReader(*reader) &&
         songconv::readerAvailable(*reader) >= songconv::kMaxRecordBytes)) {
      const uint8_t* bytes = songconv::readerWindow(*reader);
      if (bytes[songconv::kTagPosition] != entry.tag) break;
      size_t length = songconv::kRecordHeadBytes;
      bool blank = true;
      for (size_t field = 0; field < layout.fields; ++field) {
        const size_t count = bytes[length];
        if (count != 0 && bytes[length + 1] != 0) blank = false;
        length += 1 + count;
        if (layout.skippedBytes != 0 && field == layout.skipAfterField)
          length += layout.skippedBytes;
      }
      if (!visit(RecordSpan{song, bytes, length, blank})) break;
      songconv::consumeBytes(*reader, length);
      continue;
    }
    size_t length = songconv::readBytes(*reader, record, songconv::kRecordHeadBytes);
    if (length < songconv::kRecordHeadBytes || record[songconv::kTagPosition] != entry.tag) break;
    bool blank = true;
    bool whole = true;
    for (size_t field = 0; whole && field < layout.fields; ++field) {
      uint8_t bytes = 0;
      if (!songconv::readByte(*reader, bytes)) {
        whole = false;
        break;
      }
      record[length++] = bytes;
      size_t body = bytes;
      if (layout.skippedBytes != 0 && field == layout.skipAfterField) body += layout.skippedBytes;
      const size_t got = songconv::readBytes(*reader, record + length, body);
      if (bytes != 0 && got > 0 && record[length] != 0) blank = false;
      whole = got == body;
      length += got;
    }
    if (!whole || !visit(RecordSpan{song, record, length, blank})) break;
  }
  return songconv::readerError(*reader);
}

// The shown list's texts, gathered a piece at a time: each cell's UTF-16
// units, and where each cell ends.
struct ColumnSink {
  bool skipThird;  // the six-column form's third column, always empty
  bool keep;       // false: the pieces are dropped, not handed over
  double limit;    // the songs wanted; the walk ends after them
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
    if (sink.skipThird && cell == 2) continue;
    sink.units.insert(sink.units.end(), cells[cell], cells[cell] + lengths[cell]);
    sink.ends.push_back(static_cast<uint32_t>(sink.units.size()));
  }
  if (sink.units.size() >= kColumnPieceUnits) flushColumns(sink);
  return ++sink.songs >= sink.limit ? ECANCELED : 0;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE int songconv_list_count() {
  return static_cast<int>(kLanguageCount);
}

EMSCRIPTEN_KEEPALIVE int songconv_list_letter(int list) {
  return kLanguageTable[list].letter;
}

EMSCRIPTEN_KEEPALIVE double songconv_list_start(int list) {
  return kLanguageTable[list].startOffset;
}

EMSCRIPTEN_KEEPALIVE const char* songconv_list_help(int list) {
  return kLanguageTable[list].help;
}

// Columns of the list's file: six for the five-field lists (the third always
// empty), three for the three-field list.
EMSCRIPTEN_KEEPALIVE int songconv_list_columns(int list) {
  return kLanguageTable[list].form == songconv::LineForm::kSixUtf16Columns ? 6 : 3;
}

// How the list's fields are read as text: its TextEncoding (0 GBK, 1 the
// Vietnamese letter code, 2 raw UTF-16LE, 3 8-bit), which tells the page the
// language of its songs.
EMSCRIPTEN_KEEPALIVE int songconv_list_text(int list) {
  return static_cast<int>(kLanguageTable[list].encoding);
}

namespace {

WebExport* exportList(const Database& db, int list, int form, int keep, const char* dbName,
                      const char* header) {
  if (list < 0 || list >= static_cast<int>(kLanguageCount) || form < kListForm || form > kWorkbook)
    return nullptr;
  const LanguageEntry& entry = kLanguageTable[list];
  auto run = std::make_unique<WebExport>();
  if (form == kWorkbook) {
    exportWorkbook(*run, db, uint32_t{1} << list, header, dbName);
    if (keep == 0) run->output.clear();
    return run.release();
  }
  openDatabase(*run, db, entry);
  songconv::openWriter(run->out, keep != 0 ? songconv::stringSink(run->output)
                                           : songconv::ByteSink{nullptr, discardBytes});
  run->messages = songconv::startMessage(entry);
  songconv::ExportOptions options;
  if (form != kListForm) options.form = songconv::OutputForm::kCsv;
  options.byteOrderMark = form == kCsvWithBom;
  ProgressContext progress{run.get(), list};
  songconv::ExportObserver observer;
  observer.context = &progress;
  observer.replaced = noteReplaced;
  observer.progress = noteProgress;
  run->result = songconv::exportSongList(run->db, run->out, entry, options, observer);
  if (run->result.end == ExportEnd::kCutShort) {
    run->messages += songconv::cutShortMessage(dbName, run->result.songs, run->result.cutOffset);
  }
  // Neither sink reports a failure: running out of memory aborts the
  // module, which the worker then loads anew.
  songconv::flushWriter(run->out);
  run->messages += songconv::totalMessage(run->result.songs);
  return run.release();
}

}  // namespace

// Exports list (an index into the language table) from the database in the
// given form. The output bytes are kept only when keep is non-zero. The
// messages are the lines the command line writes to standard error for
// `songconv [--csv [--bom] | --xlsx] NAME OUT LETTER`, where NAME is dbName.
// header, when not null, is the workbook's first row (cells parted by
// U+001F). Returns null only when list or form is out of range.
EMSCRIPTEN_KEEPALIVE WebExport* songconv_export(int list, int form, int keep, const char* dbName,
                                                const char* header) {
  return exportList(Database{}, list, form, keep, dbName, header);
}

// The workbook of the lists in lists (bit i for the table's row i, -1 for
// every list, which is what `songconv --xlsx --all NAME OUT` writes), one
// sheet each, with its messages; headers as for exportWorkbook, or null.
EMSCRIPTEN_KEEPALIVE WebExport* songconv_export_workbook(const char* dbName, int lists,
                                                         const char* headers) {
  auto run = std::make_unique<WebExport>();
  exportWorkbook(*run, Database{}, static_cast<uint32_t>(lists), headers, dbName);
  return run.release();
}

// The shown list's texts, handed to Module.onColumnPiece a piece at a time
// (the cells of the table: the list's file's columns, the six-column form's
// third left out); the result tells how the walk ended and how many songs
// it gave. The walk ends after limit songs, as a failed write (the songs of
// the first page, shown while the rest is read).
EMSCRIPTEN_KEEPALIVE WebExport* songconv_export_columns(int list, double limit) {
  if (list < 0 || list >= static_cast<int>(kLanguageCount)) return nullptr;
  const LanguageEntry& entry = kLanguageTable[list];
  auto run = std::make_unique<WebExport>();
  openDatabase(*run, Database{}, entry);
  ColumnSink sink{entry.form == songconv::LineForm::kSixUtf16Columns, true, limit, 0, {}, {}};
  sink.units.reserve(kColumnPieceUnits + 6 * songconv::kMaxFieldBytes * 2);
  ProgressContext progress{run.get(), list};
  songconv::ExportObserver observer;
  observer.context = &progress;
  observer.progress = noteProgress;
  run->result =
      songconv::exportSongUnits(run->db, entry, songconv::UnitSink{&sink, putColumnRow}, observer);
  flushColumns(sink);
  return run.release();
}

// How the export ended: 0 complete, 1 cut short, 2 the file could not be
// read, 3 a workbook that could not be written (the last message says why).
EMSCRIPTEN_KEEPALIVE int songconv_end(const WebExport* run) {
  return static_cast<int>(run->result.end);
}

EMSCRIPTEN_KEEPALIVE double songconv_songs(const WebExport* run) {
  return static_cast<double>(run->result.songs);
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
// in songs, in that order (the order the page shows them in). Their records
// are copied into a database of their own at the list's offset, in the
// order given, ended by a foreign tag, which is then exported as a whole.
// Returns null when list or form is out of range, when an index is not a
// song of the list or comes twice, or when the file cannot be read.
EMSCRIPTEN_KEEPALIVE WebExport* songconv_export_songs(int list, int form, const char* dbName,
                                                      const char* header, const int32_t* songs,
                                                      int count) {
  if (list < 0 || list >= static_cast<int>(kLanguageCount) || count < 0) return nullptr;
  const LanguageEntry& entry = kLanguageTable[list];
  // Where each song goes: its place in songs, by its index.
  int32_t last = -1;
  for (int i = 0; i < count; ++i) {
    if (songs[i] < 0) return nullptr;
    last = std::max(last, songs[i]);
  }
  std::vector<int32_t> place(static_cast<size_t>(last) + 1, -1);
  for (int i = 0; i < count; ++i) {
    if (place[static_cast<size_t>(songs[i])] >= 0) return nullptr;
    place[static_cast<size_t>(songs[i])] = i;
  }
  // The records as they are read, and where each one's bytes begin there.
  std::string records;
  std::vector<size_t> starts(static_cast<size_t>(count) + 1, 0);
  std::vector<size_t> lengths(static_cast<size_t>(count), 0);
  int found = 0;
  const int error = walkRecords(Database{}, entry, [&](const RecordSpan& record) {
    if (record.song <= last && place[static_cast<size_t>(record.song)] >= 0) {
      const auto at = static_cast<size_t>(place[static_cast<size_t>(record.song)]);
      starts[at] = records.size();
      lengths[at] = record.length;
      records.append(reinterpret_cast<const char*>(record.bytes), record.length);
      ++found;
    }
    return found < count;
  });
  if (error != 0 || found != count) return nullptr;
  std::string chosen(entry.startOffset, '\0');
  chosen.reserve(entry.startOffset + records.size() + 16);
  for (size_t i = 0; i < static_cast<size_t>(count); ++i)
    chosen.append(records, starts[i], lengths[i]);
  records = std::string();
  chosen += songconv::encodeListEnd();
  return exportList(Database{reinterpret_cast<const uint8_t*>(chosen.data()), chosen.size()}, list,
                    form, 1, dbName, header);
}

// The songs of list whose every field is empty (such as the records of zero
// bytes before the first list of a database), which the command line writes
// as lines of empty columns; -1 when the file cannot be read.
EMSCRIPTEN_KEEPALIVE double songconv_blank_songs(int list) {
  if (list < 0 || list >= static_cast<int>(kLanguageCount)) return 0;
  double blank = 0;
  const int error = walkRecords(Database{}, kLanguageTable[list], [&](const RecordSpan& record) {
    if (record.blank) ++blank;
    return true;
  });
  return error != 0 ? -1 : blank;
}

// Runs each walk the page uses over small databases made here, once for
// each way of reading text, so that the engine has compiled them fully
// before a real database is read: a walk over a large list is one long call,
// which goes on in the code it began in.
EMSCRIPTEN_KEEPALIVE void songconv_warm_up() {
  constexpr int kSongs = 4000;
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
      delete exportList(db, static_cast<int>(&entry - kLanguageTable), kListForm, 0, "", nullptr);
      walkRecords(db, entry, [](const RecordSpan&) { return true; });
      auto run = std::make_unique<WebExport>();
      openDatabase(*run, db, entry);
      ColumnSink sink{entry.form == songconv::LineForm::kSixUtf16Columns, false, 1e18, 0, {}, {}};
      run->result =
          songconv::exportSongUnits(run->db, entry, songconv::UnitSink{&sink, putColumnRow}, {});
    }
  }
}

}  // extern "C"
