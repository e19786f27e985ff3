// The walk over one language's run of records and the framing of the lines
// of the song list file.
#pragma once

#include <cstdint>

#include "text/byte_stream.h"
#include "text/field.h"

namespace songconv {

// One row of the language table.
struct LanguageEntry {
  char letter;           // code given on the command line
  uint8_t tag;           // tag of the list's records, also its TextKind
  uint32_t startOffset;  // offset of the list's first record in the database
};

// The tag of the list written in the three-field 8-bit form.
inline constexpr uint8_t kThreeFieldTag = 12;

enum class ExportEnd {
  kComplete,     // the run of records ended normally
  kCutShort,     // the data ended inside a record; it was not written
  kReadFailed,   // db.error holds the reason
  kWriteFailed,  // out.error holds the reason
};

// Writes the song list of entry, reading db from its current position (the
// list's start) strictly forward. Counts each record written in
// state.recordCount; a record cut short by the end of the data is neither
// written nor counted, and state.cutRecordOffset tells where it began.
ExportEnd exportSongList(ByteReader& db, ByteWriter& out, const LanguageEntry& entry,
                         ExportState& state);

}  // namespace songconv
