#include "songlist/export.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "songlist/line_writer.h"
#include "songlist/record_layout.h"
#include "songlist/row_writer.h"
#include "text/field.h"

namespace songconv {

namespace {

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

// How the writing of one record went.
enum class RecordStep : uint8_t {
  kDone,  // its line is written (or it is passed over) whole
  kNone,  // no record of the list begins here (the list's end), or reading failed
  kCut,   // the data ends inside it: nothing of it is written
};

// What is known of a record once its line is written.
struct WrittenRecord {
  int replaced = 0;
  bool blank = true;
  bool whole = false;  // written in one piece from the reader's window
};

// Writes the record at db's position as one line of lines. Always inline,
// so that the walks over the list keep it in their loops.
template <class Lines>
[[gnu::always_inline]] inline RecordStep writeRecord(ByteReader& db, ByteWriter& out,
                                                     const LanguageEntry& entry,
                                                     const RecordLayout& layout, Lines& lines,
                                                     FieldStorage& storage, WrittenRecord& record) {
  const bool storedAsIs = entry.encoding == TextEncoding::kEightBit;
  // Records that lie whole in the reader's window, with room to spare, are
  // written in one piece where the writer can; the others, and those it
  // refuses to write so, field by field.
  if constexpr (Lines::kWholeLines) {
    const uint8_t* window = readerWindow(db);
    size_t bodyBytes = 0;
    if (readerAvailable(db) >= kMaxRecordBytes + kBodySlack && window[kTagPosition] == entry.tag &&
        lines.putWholeLine(out, window + kRecordHeadBytes, entry.encoding, bodyBytes,
                           record.replaced)) {
      // A text field written whole holds no zero byte: its song is blank
      // only when every field is of no bytes, the shortest body. Stored
      // fields keep their zero bytes, and are looked at.
      record.blank = storedAsIs ? isBlankBody(window + kRecordHeadBytes, layout)
                                : bodyBytes == layout.fields + layout.skippedBytes;
      record.whole = true;
      consumeBytes(db, kRecordHeadBytes + bodyBytes);
      return RecordStep::kDone;
    }
  }
  uint8_t head[kBytesToTag];
  // The data ending where a record would begin is the list's normal end.
  if (readBytes(db, head, kBytesToTag) != kBytesToTag || head[kTagPosition] != entry.tag) {
    return RecordStep::kNone;
  }
  bool whole = skipBytes(db, kRecordHeadBytes - kBytesToTag);
  if (whole) lines.beginLine(out);
  for (size_t field = 0; whole && field < layout.fields; ++field) {
    FieldText text;
    whole = storedAsIs ? readStoredField(db, storage, text) : readTextField(db, storage, text);
    if (!whole) break;
    record.blank = record.blank && isBlankField(text.length, text.length != 0 ? text.bytes[0] : 0);
    record.replaced += text.replaced + lines.putField(out, field, entry.encoding, text);
    if (layout.skippedBytes != 0 && field == layout.skipAfterField) {
      whole = skipBytes(db, layout.skippedBytes);
    }
  }
  if (!whole) {
    dropRecord(out);
    return readerError(db) != 0 ? RecordStep::kNone : RecordStep::kCut;
  }
  lines.endLine(out);
  return RecordStep::kDone;
}

// Counts a song whose line was written; false, with result saying so, when
// writing has failed.
inline bool countSong(const ByteWriter& out, const WrittenRecord& record, ExportResult& result,
                      const ExportObserver& observer) {
  if (writerError(out) != 0) {
    result.end = ExportEnd::kWriteFailed;
    result.error = writerError(out);
    return false;
  }
  if (record.replaced != 0) {
    result.replaced += record.replaced;
    if (observer.replaced != nullptr)
      observer.replaced(observer.context, result.songs, record.replaced);
  }
  ++result.songs;
  if (record.blank) ++result.blank;
  if (record.whole) ++result.wholeLines;
  return true;
}

// Writes the records that lie whole in the reader's window, one line each,
// for as long as each is written whole and the block has room for the
// longest line: the walk of most of a list. The positions in the window and
// the block are kept here, and given back to the reader and the writer at
// the end (a byte stored into a line might be one of theirs, so the
// compiler would store and load them again around every record). Stops
// before a record that takes the way of writeRecord, and after one with
// characters replaced or the first past progressAt, for the walk to tell
// the observer. False when writing has failed.
template <class Lines>
[[gnu::always_inline]] inline bool writeWholeLines(ByteReader& db, ByteWriter& out,
                                                   const LanguageEntry& entry,
                                                   const RecordLayout& layout, Lines& lines,
                                                   uint64_t progressAt, ExportResult& result,
                                                   const ExportObserver& observer) {
  const bool storedAsIs = entry.encoding == TextEncoding::kEightBit;
  const uint8_t* window = readerWindow(db);
  const size_t available = readerAvailable(db);
  const uint64_t offset = readerOffset(db);
  uint8_t* block = writerSpace(out);
  const size_t room = writerRoom(out);
  size_t read = 0;
  size_t written = 0;
  int64_t songs = 0;
  int64_t blank = 0;
  WrittenRecord replaced;  // the last record, when it has characters replaced
  while (available - read >= kMaxRecordBytes + kBodySlack &&
         room - written >= Lines::kMaxLineBytes + kLineSlack &&
         window[read + kTagPosition] == entry.tag) {
    const uint8_t* body = window + read + kRecordHeadBytes;
    WholeLine line;
    if (!lines.wholeLineAt(block + written, body, entry.encoding, line)) break;
    // As in writeRecord.
    const bool isBlank = storedAsIs ? isBlankBody(body, layout)
                                    : line.bodyBytes == layout.fields + layout.skippedBytes;
    read += kRecordHeadBytes + line.bodyBytes;
    written += line.lineBytes;
    if (line.replaced != 0) {
      replaced = WrittenRecord{line.replaced, isBlank, true};
      break;
    }
    ++songs;
    blank += isBlank;
    if (offset + read >= progressAt) break;
  }
  consumeBytes(db, read);
  commitBytes(out, written);
  markRecord(out);
  result.songs += songs;
  result.blank += blank;
  result.wholeLines += songs;
  return replaced.replaced == 0 || countSong(out, replaced, result, observer);
}

// Reads past one record at db's position, appending its bytes to copy when
// that is not null: kNone when no record of the list begins there (or
// reading failed), kCut when the data ends inside it.
RecordStep passRecord(ByteReader& db, const LanguageEntry& entry, const RecordLayout& layout,
                      std::vector<uint8_t>* copy) {
  uint8_t head[kBytesToTag];
  if (readBytes(db, head, kBytesToTag) != kBytesToTag || head[kTagPosition] != entry.tag) {
    return RecordStep::kNone;
  }
  if (copy == nullptr) {
    if (!skipBytes(db, kRecordHeadBytes - kBytesToTag) || !skipBody(db, layout))
      return readerError(db) != 0 ? RecordStep::kNone : RecordStep::kCut;
    return RecordStep::kDone;
  }
  auto take = [&](size_t count) {
    const size_t at = copy->size();
    copy->resize(at + count);
    return readBytes(db, copy->data() + at, count) == count;
  };
  copy->insert(copy->end(), head, head + kBytesToTag);
  bool whole = take(kRecordHeadBytes - kBytesToTag);
  for (size_t field = 0; whole && field < layout.fields; ++field) {
    uint8_t count = 0;
    whole = readByte(db, count);
    if (!whole) break;
    copy->push_back(count);
    whole = take(count);
    if (whole && layout.skippedBytes != 0 && field == layout.skipAfterField)
      whole = take(layout.skippedBytes);
  }
  if (whole) return RecordStep::kDone;
  return readerError(db) != 0 ? RecordStep::kNone : RecordStep::kCut;
}

// Ends a walk that stopped at the list's end or at a failed read.
void endWalk(const ByteReader& db, const ByteWriter& out, ExportResult& result) {
  if (readerError(db) != 0) {
    result.end = ExportEnd::kReadFailed;
    result.error = readerError(db);
  } else if (writerError(out) != 0) {
    result.end = ExportEnd::kWriteFailed;
    result.error = writerError(out);
  }
}

// The walk in the list's order: every song, or the chosen ones when their
// indexes ascend.
template <class Lines>
ExportResult walkRecords(ByteReader& db, ByteWriter& out, const LanguageEntry& entry, Lines& lines,
                         const ExportOptions& options, const ExportObserver& observer) {
  const RecordLayout layout = recordLayout(entry.form);
  FieldStorage storage;
  ExportResult result;
  uint64_t nextProgress = kProgressStep;
  // With chosen songs: the index of the next record, and the next chosen.
  int64_t song = 0;
  size_t nextChosen = 0;

  lines.beginFile(out);
  for (;; ++song) {
    if constexpr (Lines::kWholeLines) {
      if (!options.chosen) {
        const uint64_t progressAt = observer.progress != nullptr ? nextProgress : ~uint64_t{0};
        if (!writeWholeLines(db, out, entry, layout, lines, progressAt, result, observer))
          return result;
        if (observer.progress != nullptr && readerOffset(db) >= nextProgress) {
          observer.progress(observer.context, readerOffset(db));
          nextProgress = readerOffset(db) + kProgressStep;
        }
      }
    }
    markRecord(out);
    uint64_t recordOffset = readerOffset(db);
    if (options.chosen) {
      if (nextChosen == options.songCount) break;
      if (options.songs[nextChosen] != song) {
        // A record not chosen is passed over unread, whole or not.
        const RecordStep step = passRecord(db, entry, layout, nullptr);
        if (step == RecordStep::kNone) break;
        if (step == RecordStep::kCut) {
          result.end = ExportEnd::kCutShort;
          result.cutOffset = recordOffset;
          return result;
        }
        continue;
      }
      ++nextChosen;
    }
    WrittenRecord record;
    const RecordStep step = writeRecord(db, out, entry, layout, lines, storage, record);
    if (step == RecordStep::kNone) break;
    if (step == RecordStep::kCut) {
      result.end = ExportEnd::kCutShort;
      result.cutOffset = recordOffset;
      return result;
    }
    if (!countSong(out, record, result, observer)) return result;
    if (observer.progress != nullptr && readerOffset(db) >= nextProgress) {
      observer.progress(observer.context, readerOffset(db));
      nextProgress = readerOffset(db) + kProgressStep;
    }
  }
  endWalk(db, out, result);
  return result;
}

// The chosen songs in the order given, when it is not the list's: one walk
// forward copies their records into memory, and each is then written from
// there in its turn. A song not in the list (past its end, or past a record
// cut short) is not written.
template <class Lines>
ExportResult walkInOrder(ByteReader& db, ByteWriter& out, const LanguageEntry& entry, Lines& lines,
                         const ExportOptions& options, const ExportObserver& observer) {
  const RecordLayout layout = recordLayout(entry.form);
  ExportResult result;
  const size_t count = options.songCount;
  // The chosen songs by index, each with its place in the order given.
  std::vector<std::pair<int64_t, size_t>> wanted(count);
  for (size_t place = 0; place < count; ++place) wanted[place] = {options.songs[place], place};
  std::sort(wanted.begin(), wanted.end());
  // Their records in the list's order, and where each place's begins there.
  constexpr size_t kNotInList = ~size_t{0};
  std::vector<uint8_t> records;
  std::vector<size_t> at(count, kNotInList);
  uint64_t nextProgress = kProgressStep;
  size_t next = 0;
  for (int64_t song = 0;; ++song) {
    while (next < count && wanted[next].first < song) ++next;
    if (next == count) break;
    const uint64_t recordOffset = readerOffset(db);
    const size_t start = records.size();
    const bool chosen = wanted[next].first == song;
    const RecordStep step = passRecord(db, entry, layout, chosen ? &records : nullptr);
    if (step == RecordStep::kNone) break;
    if (step == RecordStep::kCut) {
      records.resize(start);
      result.end = ExportEnd::kCutShort;
      result.cutOffset = recordOffset;
      break;
    }
    for (; next < count && wanted[next].first == song; ++next) at[wanted[next].second] = start;
    if (observer.progress != nullptr && readerOffset(db) >= nextProgress) {
      observer.progress(observer.context, readerOffset(db));
      nextProgress = readerOffset(db) + kProgressStep;
    }
  }
  if (readerError(db) != 0) {
    result.end = ExportEnd::kReadFailed;
    result.error = readerError(db);
    return result;
  }
  // Room past the last record, so that every record can be written whole.
  records.resize(records.size() + kMaxRecordBytes + kBodySlack);
  auto copied = std::make_unique<ByteReader>();
  FieldStorage storage;
  lines.beginFile(out);
  for (size_t place = 0; place < count; ++place) {
    if (at[place] == kNotInList) continue;
    openMemoryReader(*copied, records.data() + at[place], records.size() - at[place]);
    markRecord(out);
    WrittenRecord record;
    writeRecord(*copied, out, entry, layout, lines, storage, record);
    if (!countSong(out, record, result, observer)) return result;
  }
  if (writerError(out) != 0) {
    result.end = ExportEnd::kWriteFailed;
    result.error = writerError(out);
  }
  return result;
}

// Whether the chosen songs ascend, which the walk in the list's order takes.
bool ascending(const ExportOptions& options) {
  for (size_t i = 1; i < options.songCount; ++i)
    if (options.songs[i] <= options.songs[i - 1]) return false;
  return true;
}

template <class Lines>
ExportResult walkList(ByteReader& db, ByteWriter& out, const LanguageEntry& entry, Lines& lines,
                      const ExportOptions& options, const ExportObserver& observer) {
  if (options.chosen && !ascending(options))
    return walkInOrder(db, out, entry, lines, options, observer);
  return walkRecords(db, out, entry, lines, options, observer);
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
    return walkList(db, out, entry, lines, options, observer);
  }
  if (entry.form == LineForm::kThreeEightBitColumns) {
    EightBitColumnsWriter lines{options.kernel};
    return walkList(db, out, entry, lines, options, observer);
  }
  Utf16ColumnsWriter lines{options.kernel};
  return walkList(db, out, entry, lines, options, observer);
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
  return walkList(db, *out, entry, *lines, chosen, observer);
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
