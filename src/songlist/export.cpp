#include "songlist/export.h"

namespace songconv {

namespace {

// Upper bound of one output line of either form (five converted fields and
// 18 framing units), so that a whole record fits in the writer's block and can
// be dropped again if the data ends inside it.
constexpr size_t kMaxLineBytes = 5 * kConvertedTextBytes + 2 * 18;
static_assert(3 * kMaxFieldBytes + 9 <= kMaxLineBytes && kMaxLineBytes <= kWriteBlock);

constexpr uint8_t kByteOrderMark[] = {0xFF, 0xFE};
constexpr uint8_t kOpenQuote[] = {'"', 0};
constexpr uint8_t kSeparator[] = {'"', 0, ',', 0, '"', 0};
constexpr uint8_t kEmptyColumn[] = {'"', 0, ',', 0, '"', 0, '"', 0, ',', 0, '"', 0};
constexpr uint8_t kLineEnd[] = {'"', 0, '\r', 0};

constexpr uint8_t kOpenQuote8[] = {'"'};
constexpr uint8_t kSeparator8[] = {'"', ',', '"'};
constexpr uint8_t kLineEnd8[] = {'"', '\n'};

template <size_t N>
void put(ByteWriter& out, const uint8_t (&bytes)[N]) {
  putBytes(out, bytes, N);
}

// Copies one counted field unchanged; false when the data ends inside it.
bool copyField(ByteReader& db, ByteWriter& out) {
  uint8_t length = 0;
  if (!readByte(db, length)) return false;
  uint8_t* dst = reserveBytes(out, length);
  size_t got = readBytes(db, dst, length);
  out.used += got;
  return got == length;
}

bool writeThreeFieldLine(ByteReader& db, ByteWriter& out) {
  put(out, kOpenQuote8);
  if (!copyField(db, out)) return false;
  put(out, kSeparator8);
  if (!copyField(db, out) || !skipBytes(db, 2)) return false;
  put(out, kSeparator8);
  if (!copyField(db, out)) return false;
  put(out, kLineEnd8);
  return true;
}

bool writeFiveFieldLine(ByteReader& db, ByteWriter& out, TextKind kind, ExportState& state) {
  put(out, kOpenQuote);
  if (!transferField(db, out, kind, state)) return false;
  put(out, kSeparator);
  if (!transferField(db, out, kind, state)) return false;
  put(out, kEmptyColumn);
  for (int field = 0; field < 3; ++field) {
    if (field > 0) put(out, kSeparator);
    if (!transferField(db, out, kind, state)) return false;
  }
  put(out, kLineEnd);
  return true;
}

}  // namespace

ExportEnd exportSongList(ByteReader& db, ByteWriter& out, const LanguageEntry& entry,
                         ExportState& state) {
  bool threeField = entry.tag == kThreeFieldTag;
  if (entry.letter != 'E') put(out, kByteOrderMark);
  for (;;) {
    uint64_t recordOffset = readerOffset(db);
    uint8_t ignored = 0;
    uint8_t tag = 0;
    // The data ending where a record would begin is the list's normal end.
    if (!readByte(db, ignored) || !readByte(db, tag) || tag != entry.tag) break;
    if (kWriteBlock - out.used < kMaxLineBytes) flushWriter(out);
    if (out.error != 0) return ExportEnd::kWriteFailed;
    size_t lineStart = out.used;
    bool whole = skipBytes(db, 5) && (threeField ? writeThreeFieldLine(db, out)
                                                 : writeFiveFieldLine(db, out, entry.tag, state));
    if (!whole) {
      out.used = lineStart;
      if (db.error != 0) return ExportEnd::kReadFailed;
      state.cutRecordOffset = recordOffset;
      return ExportEnd::kCutShort;
    }
    ++state.recordCount;
  }
  if (db.error != 0) return ExportEnd::kReadFailed;
  return out.error != 0 ? ExportEnd::kWriteFailed : ExportEnd::kComplete;
}

}  // namespace songconv
