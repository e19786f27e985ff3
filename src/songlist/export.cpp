#include "songlist/export.h"

#include <memory>

#include "songlist/line_writer.h"
#include "songlist/record_layout.h"
#include "songlist/row_writer.h"
#include "text/field.h"

namespace songconv {

namespace {

// How often, in bytes of database, the observer hears of progress.
constexpr uint64_t kProgressStep = 1 << 20;

// Reads past one record's body, from after its head; false when the data
// ends inside it.
bool skipBody(ByteReader& db, const RecordLayout& layout) {
  for (size_t field = 0; field < layout.fields; ++field) {
    uint8_t count = 0;
    if (!readByte(db, count) || !skipBytes(db, count)) return false;
    if (layout.skippedBytes != 0 && field == layout.skipAfterField &&
        !skipBytes(db, layout.skippedBytes))
      return false;
  }
  return true;
}

// Whether every field of the record body at body, which lies whole in
// memory, is empty.
bool isBlankBody(const uint8_t* body, const RecordLayout& layout) {
  size_t at = 0;
  for (size_t field = 0; field < layout.fields; ++field) {
    const size_t count = body[at];
    if (!isBlankField(count, count != 0 ? body[at + 1] : 0)) return false;
    at += 1 + count;
    if (layout.skippedBytes != 0 && field == layout.skipAfterField) at += layout.skippedBytes;
  }
  return true;
}

template <class Lines>
ExportResult walkRecords(ByteReader& db, ByteWriter& out, const LanguageEntry& entry, Lines& lines,
                         const ExportOptions& options, const ExportObserver& observer) {
  const RecordLayout layout = recordLayout(entry.form);
  const bool storedAsIs = entry.encoding == TextEncoding::kEightBit;
  FieldStorage storage;
  ExportResult result;
  uint64_t nextProgress = kProgressStep;
  // With chosen songs: the index of the next record, and the next chosen.
  int64_t song = 0;
  size_t nextChosen = 0;

  lines.beginFile(out);
  for (;; ++song) {
    markRecord(out);
    uint64_t recordOffset = readerOffset(db);
    if (options.chosen) {
      if (nextChosen == options.songCount) break;
      if (options.songs[nextChosen] != song) {
        // A record not chosen is passed over unread, whole or not.
        uint8_t ignored = 0;
        uint8_t tag = 0;
        if (!readByte(db, ignored) || !readByte(db, tag) || tag != entry.tag) break;
        if (!skipBytes(db, kRecordHeadBytes - 2) || !skipBody(db, layout)) {
          if (readerError(db) != 0) break;
          result.end = ExportEnd::kCutShort;
          result.cutOffset = recordOffset;
          return result;
        }
        continue;
      }
      ++nextChosen;
    }
    int replaced = 0;
    bool blank = true;
    // Records that lie whole in the reader's window, with room to spare, are
    // written in one piece where the writer can; the others, and those it
    // refuses to write so, field by field.
    bool written = false;
    if constexpr (Lines::kWholeLines) {
      const uint8_t* window = readerWindow(db);
      size_t bodyBytes = 0;
      written =
          readerAvailable(db) >= kMaxRecordBytes + kBodySlack &&
          window[kTagPosition] == entry.tag &&
          lines.putWholeLine(out, window + kRecordHeadBytes, entry.encoding, bodyBytes, replaced);
      if (written) {
        // A text field written whole holds no zero byte: its song is blank
        // only when every field is of no bytes, the shortest body. Stored
        // fields keep their zero bytes, and are looked at.
        blank = storedAsIs ? isBlankBody(window + kRecordHeadBytes, layout)
                           : bodyBytes == layout.fields + layout.skippedBytes;
        consumeBytes(db, kRecordHeadBytes + bodyBytes);
      }
    }
    if (!written) {
      uint8_t ignored = 0;
      uint8_t tag = 0;
      // The data ending where a record would begin is the list's normal end.
      if (!readByte(db, ignored) || !readByte(db, tag) || tag != entry.tag) break;
      bool whole = skipBytes(db, kRecordHeadBytes - 2);
      if (whole) lines.beginLine(out);
      for (size_t field = 0; whole && field < layout.fields; ++field) {
        FieldText text;
        whole = storedAsIs ? readStoredField(db, storage, text) : readTextField(db, storage, text);
        if (!whole) break;
        blank = blank && isBlankField(text.length, text.length != 0 ? text.bytes[0] : 0);
        replaced += text.replaced + lines.putField(out, field, entry.encoding, text);
        if (layout.skippedBytes != 0 && field == layout.skipAfterField) {
          whole = skipBytes(db, layout.skippedBytes);
        }
      }
      if (!whole) {
        dropRecord(out);
        if (readerError(db) != 0) break;
        result.end = ExportEnd::kCutShort;
        result.cutOffset = recordOffset;
        return result;
      }
      lines.endLine(out);
    }
    if (writerError(out) != 0) {
      result.end = ExportEnd::kWriteFailed;
      result.error = writerError(out);
      return result;
    }
    if (replaced != 0) {
      result.replaced += replaced;
      if (observer.replaced != nullptr) observer.replaced(observer.context, result.songs, replaced);
    }
    if (observer.written != nullptr)
      observer.written(observer.context, song, recordOffset, readerOffset(db));
    ++result.songs;
    if (blank) ++result.blank;
    if (written) ++result.wholeLines;
    if (observer.progress != nullptr && readerOffset(db) >= nextProgress) {
      observer.progress(observer.context, readerOffset(db));
      nextProgress = readerOffset(db) + kProgressStep;
    }
  }
  if (readerError(db) != 0) {
    result.end = ExportEnd::kReadFailed;
    result.error = readerError(db);
  } else if (writerError(out) != 0) {
    result.end = ExportEnd::kWriteFailed;
    result.error = writerError(out);
  }
  return result;
}

// Reads db forward to the list's offset. Nothing before it is interpreted;
// a database that ends before it holds an empty list. False when reading
// failed, which result then says.
bool reachList(ByteReader& db, const LanguageEntry& entry, ExportResult& result) {
  if (!skipTo(db, entry.startOffset) && readerError(db) != 0) {
    result.end = ExportEnd::kReadFailed;
    result.error = readerError(db);
    return false;
  }
  return true;
}

int discardBytes(void*, const uint8_t*, size_t) {
  return 0;
}

}  // namespace

ExportResult exportSongList(ByteReader& db, ByteWriter& out, const LanguageEntry& entry,
                            const ExportOptions& options, const ExportObserver& observer) {
  ExportResult result;
  if (!reachList(db, entry, result)) return result;
  if (options.form == OutputForm::kCsv) {
    CsvWriter lines{entry.form, options.byteOrderMark, options.header, options.headerCells};
    return walkRecords(db, out, entry, lines, options, observer);
  }
  if (entry.form == LineForm::kThreeEightBitColumns) {
    EightBitColumnsWriter lines{options.kernel};
    return walkRecords(db, out, entry, lines, options, observer);
  }
  Utf16ColumnsWriter lines{options.kernel};
  return walkRecords(db, out, entry, lines, options, observer);
}

namespace {

// Walks the list of entry into a row writer of Writer's kind handing each
// song's cells to sink. The rows never pass through a writer's block; the
// walk's writer only carries the sink's failure.
template <typename Writer, typename Sink>
ExportResult walkRows(ByteReader& db, const LanguageEntry& entry, const Sink& sink,
                      const ExportObserver& observer, const ExportOptions& options) {
  ExportResult result;
  if (!reachList(db, entry, result)) return result;
  auto out = std::make_unique<ByteWriter>();
  openWriter(*out, ByteSink{nullptr, discardBytes}, kMinWriteBlock);
  auto lines = std::make_unique<Writer>();
  lines->rows = sink;
  if constexpr (Writer::kEmptyColumn) lines->emptyBefore = lineColumns(entry.form).emptyBefore;
  ExportOptions chosen;
  chosen.chosen = options.chosen;
  chosen.songs = options.songs;
  chosen.songCount = options.songCount;
  return walkRecords(db, *out, entry, *lines, chosen, observer);
}

}  // namespace

std::vector<std::string_view> lineCells(const LanguageEntry& entry,
                                        const std::vector<std::string_view>& fields) {
  const LineColumns columns = lineColumns(entry.form);
  std::vector<std::string_view> cells;
  for (size_t field = 0; field < columns.fields; ++field) {
    if (field == columns.emptyBefore) cells.emplace_back();
    cells.push_back(field < fields.size() ? fields[field] : std::string_view());
  }
  return cells;
}

ExportResult exportSongRows(ByteReader& db, const LanguageEntry& entry, const RowSink& rows,
                            const ExportObserver& observer, const ExportOptions& options) {
  return walkRows<RowWriter>(db, entry, rows, observer, options);
}

ExportResult exportSongUnits(ByteReader& db, const LanguageEntry& entry, const UnitSink& rows,
                             const ExportObserver& observer, const ExportOptions& options) {
  return walkRows<UnitRowWriter>(db, entry, rows, observer, options);
}

}  // namespace songconv
