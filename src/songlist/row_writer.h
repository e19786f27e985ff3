// The row writer: each record's cells as texts, handed to a RowSink, for an
// output that is not a stream of bytes (a workbook). The cells are those of
// the CSV form, in UTF-8, without its quoting: the columns of the list's own
// form, converted units as UTF-8 with U+FFFD for a lone surrogate, 8-bit
// text read as Windows-1252.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "songlist/export.h"
#include "songlist/record_layout.h"
#include "text/byte_stream.h"
#include "text/convert.h"
#include "text/csv_text.h"
#include "text/field.h"
#include "text/tables/windows1252_table.h"
#include "text/utf8.h"

namespace songconv {

struct RowWriter {
  RowSink rows;
  static constexpr bool kEmptyColumn = true;  // the rows have the lines' empty column:
  size_t emptyBefore = kNoEmptyColumn;        // where (lineColumns)

  size_t cellCount = 0;
  std::string_view cells[kMaxRowCells];
  uint8_t texts[kMaxRowCells][kCsvTextBytes];

  void beginFile(ByteWriter&) {}
  void beginLine(ByteWriter&) { cellCount = 0; }
  int putField(ByteWriter&, size_t index, TextEncoding encoding, const FieldText& text) {
    if (index == emptyBefore) cells[cellCount++] = std::string_view();
    uint8_t* room = texts[cellCount];
    size_t length = 0;
    int replaced = 0;
    if (encoding == TextEncoding::kEightBit) {
      length = putWindows1252AsText(text.bytes, text.length, room);
    } else {
      uint8_t unitBytes[kConvertedTextBytes];
      ConvertedText units{unitBytes, 0};
      replaced = convertText(encoding, text.bytes, text.length, units);
      length = putUtf16AsText(units, room, replaced);
    }
    cells[cellCount++] = std::string_view(reinterpret_cast<const char*>(room), length);
    return replaced;
  }
  // The row goes to the sink once it is whole; a record cut short never
  // gets here. The sink's failure ends the export as a failed write.
  void endLine(ByteWriter& out) {
    if (int error = rows.putRow(rows.context, cells, cellCount)) failWriter(out, error);
  }

  // Rows are written field by field.
  static constexpr bool kWholeLines = false;
};

// The same cells as RowWriter's but the empty column (the table's columns),
// as UTF-16 units, handed to a UnitSink.
struct UnitRowWriter {
  static constexpr bool kEmptyColumn = false;
  UnitSink rows;

  size_t cellCount = 0;
  const uint16_t* cells[kMaxRowCells];
  size_t lengths[kMaxRowCells];
  uint16_t units[kMaxRowCells][kMaxFieldBytes + 1];

  void beginFile(ByteWriter&) {}
  void beginLine(ByteWriter&) { cellCount = 0; }
  int putField(ByteWriter&, size_t, TextEncoding encoding, const FieldText& text) {
    uint16_t* room = units[cellCount];
    size_t length = 0;
    int replaced = 0;
    if (encoding == TextEncoding::kEightBit) {
      for (size_t i = 0; i < text.length; ++i) room[i] = windows1252Unit(text.bytes[i]);
      length = text.length;
    } else {
      uint8_t unitBytes[kConvertedTextBytes];
      ConvertedText converted{unitBytes, 0};
      replaced = convertText(encoding, text.bytes, text.length, converted);
      length = converted.length;
      for (size_t i = 0; i < length; ++i) {
        room[i] = static_cast<uint16_t>(unitBytes[2 * i] | unitBytes[2 * i + 1] << 8);
      }
      // A surrogate without its partner is not a character: U+FFFD, as in
      // the UTF-8 cells.
      for (size_t i = 0, used = 1; i < length; i += used) {
        const bool hasNext = i + 1 < length;
        if (isSurrogate(codePointOf(room[i], hasNext, hasNext ? room[i + 1] : 0, used))) {
          room[i] = kReplacementUnit;
          ++replaced;
        }
      }
    }
    cells[cellCount] = room;
    lengths[cellCount++] = length;
    return replaced;
  }
  void endLine(ByteWriter& out) {
    if (int error = rows.putRow(rows.context, cells, lengths, cellCount)) failWriter(out, error);
  }

  static constexpr bool kWholeLines = false;
};

}  // namespace songconv
