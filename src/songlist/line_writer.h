// Line writers: each frames the fields of one record as one line of the song
// list file and encodes their text. The export walks the records and hands
// each field to the writer of the chosen form; a new output form is a new
// writer here. Each form's framing is one LineFrame, used both field by
// field and by the kernels that write a whole line.
//
// A writer has:
//   beginFile(out)                          what the file begins with
//   beginLine(out)                          what a line begins with
//   putField(out, index, encoding, text)    the field's separator and text;
//                                           returns the characters replaced
//   endLine(out)                            what a line ends with
//   kMaxLineBytes                           the most bytes one line can take
//   kWholeLines                             whether it also has this:
//   putWholeLine(out, body, encoding, used, replaced)
//                                           the whole line of a record body
//                                           that lies in memory, with
//                                           kBodySlack bytes readable past
//                                           the longest body, or false
//   wholeLineAt(line, body, encoding, result)
//                                           the same line written at line
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "songlist/language_table.h"
#include "songlist/record_layout.h"
#include "text/byte_stream.h"
#include "text/convert.h"
#include "text/csv_text.h"
#include "text/field.h"
#include "text/kernel.h"
#include "text/whole_line.h"

namespace songconv {

// A line's framing in the columns of form: each field quoted, the fields
// parted by commas, the form's empty column between its two fields, and end
// after the last field; each character stored in unitBytes bytes, low byte
// first.
constexpr LineFrame makeFrame(size_t unitBytes, LineForm form, std::string_view end) {
  const RecordLayout layout = recordLayout(form);
  const LineColumns columns = lineColumns(form);
  LineFrame frame{};
  frame.fields = static_cast<uint8_t>(layout.fields);
  frame.skipAfterField =
      static_cast<uint8_t>(layout.skippedBytes != 0 ? layout.skipAfterField : 0xFF);
  frame.skippedBytes = static_cast<uint8_t>(layout.skippedBytes);
  auto put = [unitBytes](std::string_view text, uint8_t* piece, uint8_t& length) {
    for (char c : text) {
      piece[length] = static_cast<uint8_t>(c);
      length = static_cast<uint8_t>(length + unitBytes);
    }
  };
  for (size_t i = 0; i < layout.fields; ++i) {
    put(i == 0 ? "\"" : "\",\"", frame.before[i], frame.beforeLength[i]);
    if (i == columns.emptyBefore) put("\",\"", frame.before[i], frame.beforeLength[i]);
  }
  put(end, frame.end, frame.endLength);
  return frame;
}

// The most bytes of a line of this framing whose fields take at most
// fieldBytes each.
constexpr size_t maxLineBytes(const LineFrame& frame, size_t fieldBytes) {
  size_t bytes = frame.endLength + frame.fields * fieldBytes;
  for (size_t i = 0; i < frame.fields; ++i) bytes += frame.beforeLength[i];
  return bytes;
}

inline void putBeforeField(ByteWriter& out, const LineFrame& frame, size_t index) {
  putBytes(out, frame.before[index], frame.beforeLength[index]);
}
inline void putLineEnd(ByteWriter& out, const LineFrame& frame) {
  putBytes(out, frame.end, frame.endLength);
}

// The line of a record body written in one piece by the kernel, straight
// into the block; false, with nothing committed, when the kernel refuses it.
// Always inline, so that the portable kernel's loop sees the form's framing
// as constants, as a line loop written for the form would.
[[gnu::always_inline]] inline bool putFramedLine(ByteWriter& out, KernelChoice& kernel,
                                                 const LineFrame& frame, size_t lineBytes,
                                                 const uint8_t* body, TextEncoding encoding,
                                                 size_t& used, int& replaced) {
  WholeLine line;
  if (!convertWholeLine(kernel, frame, encoding, body, reserveBytes(out, lineBytes + kLineSlack),
                        line))
    return false;
  commitBytes(out, line.lineBytes);
  used = line.bodyBytes;
  replaced = line.replaced;
  return true;
}

// Six quoted columns in UTF-16LE, the third always empty, a carriage return
// after each line; the file begins with the byte-order mark. Field texts are
// converted to UTF-16 units by the list's encoding and written as they are.
struct Utf16ColumnsWriter {
  static constexpr uint8_t kByteOrderMark[] = {0xFF, 0xFE};
  static constexpr LineFrame kFrame = makeFrame(2, LineForm::kSixUtf16Columns, "\"\r");
  static constexpr size_t kMaxLineBytes = maxLineBytes(kFrame, kConvertedTextBytes);

  KernelChoice kernel;

  void beginFile(ByteWriter& out) { putBytes(out, kByteOrderMark, sizeof kByteOrderMark); }
  void beginLine(ByteWriter& out) { putBeforeField(out, kFrame, 0); }
  int putField(ByteWriter& out, size_t index, TextEncoding encoding, const FieldText& text) {
    if (index > 0) putBeforeField(out, kFrame, index);
    // The units are converted straight into the block.
    ConvertedText units{reserveBytes(out, kConvertedTextBytes), 0};
    int replaced = convertText(encoding, text.bytes, text.length, units);
    commitBytes(out, 2 * units.length);
    return replaced;
  }
  void endLine(ByteWriter& out) { putLineEnd(out, kFrame); }

  static constexpr bool kWholeLines = true;
  // Always inline, so that each walk that writes lines keeps the kernel's
  // loop in its own.
  [[gnu::always_inline]] bool putWholeLine(ByteWriter& out, const uint8_t* body,
                                           TextEncoding encoding, size_t& used, int& replaced) {
    return putFramedLine(out, kernel, kFrame, kMaxLineBytes, body, encoding, used, replaced);
  }
  // The same line written at line, which has kMaxLineBytes and kLineSlack
  // of room.
  [[gnu::always_inline]] bool wholeLineAt(uint8_t* line, const uint8_t* body, TextEncoding encoding,
                                          WholeLine& result) {
    return convertWholeLine(kernel, kFrame, encoding, body, line, result);
  }
};

// Three quoted columns of 8-bit bytes, a line feed after each line, no
// byte-order mark. Field bytes are copied exactly as stored.
struct EightBitColumnsWriter {
  static constexpr LineFrame kFrame = makeFrame(1, LineForm::kThreeEightBitColumns, "\"\n");
  static constexpr size_t kMaxLineBytes = maxLineBytes(kFrame, kMaxFieldBytes);

  KernelChoice kernel;

  void beginFile(ByteWriter&) {}
  void beginLine(ByteWriter& out) { putBeforeField(out, kFrame, 0); }
  int putField(ByteWriter& out, size_t index, TextEncoding, const FieldText& text) {
    if (index > 0) putBeforeField(out, kFrame, index);
    putBytes(out, text.bytes, text.length);
    return 0;
  }
  void endLine(ByteWriter& out) { putLineEnd(out, kFrame); }

  static constexpr bool kWholeLines = true;
  // Always inline, so that each walk that writes lines keeps the kernel's
  // loop in its own.
  [[gnu::always_inline]] bool putWholeLine(ByteWriter& out, const uint8_t* body, TextEncoding,
                                           size_t& used, int& replaced) {
    return putFramedLine(out, kernel, kFrame, kMaxLineBytes, body, TextEncoding::kEightBit, used,
                         replaced);
  }
  [[gnu::always_inline]] bool wholeLineAt(uint8_t* line, const uint8_t* body, TextEncoding,
                                          WholeLine& result) {
    return convertWholeLine(kernel, kFrame, TextEncoding::kEightBit, body, line, result);
  }
};

// Standard CSV (RFC 4180) in UTF-8, for spreadsheets and scripts: the columns
// of the list's own form, every field quoted, a quotation mark inside a field
// doubled, CR LF after every line, and the UTF-8 byte-order mark first when
// asked for. Converted units are written as UTF-8; 8-bit text is read as
// Windows-1252, and its line breaks and zero bytes stay inside the field.
struct CsvWriter {
  static constexpr uint8_t kByteOrderMark[] = {0xEF, 0xBB, 0xBF};
  static constexpr LineFrame kSixColumnsFrame = makeFrame(1, LineForm::kSixUtf16Columns, "\"\r\n");
  static constexpr LineFrame kThreeColumnsFrame =
      makeFrame(1, LineForm::kThreeEightBitColumns, "\"\r\n");
  static constexpr size_t kMaxLineBytes = maxLineBytes(kSixColumnsFrame, kCsvTextBytes);

  const LineFrame& frame;  // the columns of the list's form
  bool byteOrderMark;
  const std::string_view* header;  // the first row's texts, one per field, or null
  size_t headerCells;

  CsvWriter(LineForm form, bool withByteOrderMark, const std::string_view* headerTexts = nullptr,
            size_t headerCount = 0)
      : frame(form == LineForm::kSixUtf16Columns ? kSixColumnsFrame : kThreeColumnsFrame),
        byteOrderMark(withByteOrderMark),
        header(headerTexts),
        headerCells(headerCount) {}

  void beginFile(ByteWriter& out) {
    if (byteOrderMark) putBytes(out, kByteOrderMark, sizeof kByteOrderMark);
    if (header == nullptr) return;
    for (size_t i = 0; i < frame.fields; ++i) {
      putBeforeField(out, frame, i);
      if (i < headerCells) putQuotedText(out, header[i]);
    }
    putLineEnd(out, frame);
  }

  // UTF-8 text of any length inside a quoted field, a quotation mark doubled.
  static void putQuotedText(ByteWriter& out, std::string_view text) {
    constexpr size_t kPiece = 256;  // doubled, still far below kMinWriteBlock
    while (!text.empty()) {
      const size_t count = text.size() < kPiece ? text.size() : kPiece;
      uint8_t* room = reserveBytes(out, 2 * count);
      size_t n = 0;
      for (size_t i = 0; i < count; ++i) {
        room[n++] = static_cast<uint8_t>(text[i]);
        if (text[i] == '"') room[n++] = '"';
      }
      commitBytes(out, n);
      // What is written so far may go to the sink before the next piece.
      markRecord(out);
      text.remove_prefix(count);
    }
  }
  void beginLine(ByteWriter& out) { putBeforeField(out, frame, 0); }
  int putField(ByteWriter& out, size_t index, TextEncoding encoding, const FieldText& text) {
    if (index > 0) putBeforeField(out, frame, index);
    uint8_t* room = reserveBytes(out, kCsvTextBytes);
    if (encoding == TextEncoding::kEightBit) {
      commitBytes(out, putWindows1252AsCsvText(text.bytes, text.length, room));
      return 0;
    }
    uint8_t unitBytes[kConvertedTextBytes];
    ConvertedText units{unitBytes, 0};
    int replaced = convertText(encoding, text.bytes, text.length, units);
    commitBytes(out, putUtf16AsCsvText(units, room, replaced));
    return replaced;
  }
  void endLine(ByteWriter& out) { putLineEnd(out, frame); }

  // Lines of this form are written field by field.
  static constexpr bool kWholeLines = false;
};

static_assert(Utf16ColumnsWriter::kMaxLineBytes + kLineSlack <= kMinWriteBlock);
static_assert(EightBitColumnsWriter::kMaxLineBytes + kLineSlack <= kMinWriteBlock);
static_assert(CsvWriter::kMaxLineBytes <= kMinWriteBlock);
static_assert(maxLineBytes(CsvWriter::kThreeColumnsFrame, kCsvTextBytes) <=
              CsvWriter::kMaxLineBytes);

}  // namespace songconv
