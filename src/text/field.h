// Reading one counted field of a five-field record and writing its text.
#pragma once

#include <cstdint>
#include <cstdio>

#include "text/byte_stream.h"
#include "text/convert.h"

namespace songconv {

// The state of one export run: the count of records written and the field
// storage reused from field to field. Converted text goes straight into the
// output buffer.
struct ExportState {
  int recordCount = 0;
  FILE* messages = stderr;       // "%d Character replaced" lines go here
  uint64_t cutRecordOffset = 0;  // where a record cut short by the end began
  uint8_t field[kMaxFieldBytes + 1];
};

// Writes each unit as two bytes, low byte first, up to the first zero unit.
// Units converted in place at the end of the writer's buffer are only counted
// in.
inline void writeUnits(ByteWriter& out, const ConvertedText& text) {
  // No conversion yields a zero unit before its end, so the units up to the
  // first zero unit are the first text.length.
  size_t count = 2 * text.length;
  if (text.bytes == out.block + out.used) {
    out.used += count;
  } else {
    putBytes(out, text.bytes, count);
  }
}

// Reads one field (a length byte and that many bytes), turns line feeds and
// carriage returns into spaces, cuts the text at its first zero byte,
// converts it by kind and writes the units. Every replaced byte or character
// is reported on state.messages with the current record count. Returns false,
// having written nothing, when the data ends inside the field.
bool transferField(ByteReader& db, ByteWriter& out, TextKind kind, ExportState& state);

}  // namespace songconv
