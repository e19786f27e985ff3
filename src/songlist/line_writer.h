// Line writers: each frames the fields of one record as one line of the song
// list file and encodes their text. The export walks the records and hands
// each field to the writer of the chosen form; a new output form is a new
// writer here.
//
// A writer has:
//   beginFile(out)                          what the file begins with
//   beginLine(out)                          what a line begins with
//   putField(out, index, encoding, text)    the field's separator and text;
//                                           returns the characters replaced
//   endLine(out)                            what a line ends with
//   kMaxLineBytes                           the most bytes one line can take
//   kWholeLines                             whether it also has these two:
//   putWholeLine(out, body, readable, encoding, used, replaced)
//                                           the whole line of a record body
//                                           that lies in memory, or false
//   kGroupSlack                             bytes past the longest body that
//                                           putWholeLine may read
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "songlist/language_table.h"
#include "songlist/record_layout.h"
#include "text/byte_stream.h"
#include "text/convert.h"
#include "text/csv_text.h"
#include "text/field.h"

namespace songconv {

// Six quoted columns in UTF-16LE, the third always empty, a carriage return
// after each line; the file begins with the byte-order mark. Field texts are
// converted to UTF-16 units by the list's encoding and written as they are.
struct Utf16ColumnsWriter {
  static constexpr uint8_t kByteOrderMark[] = {0xFF, 0xFE};
  static constexpr uint8_t kOpenQuote[] = {'"', 0};
  static constexpr uint8_t kSeparator[] = {'"', 0, ',', 0, '"', 0};
  static constexpr uint8_t kSeparatorAndEmptyColumn[] = {'"', 0, ',', 0, '"', 0,
                                                         '"', 0, ',', 0, '"', 0};
  static constexpr uint8_t kLineEnd[] = {'"', 0, '\r', 0};
  static constexpr size_t kMaxLineBytes = sizeof kOpenQuote + 5 * kConvertedTextBytes +
                                          3 * sizeof kSeparator + sizeof kSeparatorAndEmptyColumn +
                                          sizeof kLineEnd;

  void beginFile(ByteWriter& out) { putBytes(out, kByteOrderMark, sizeof kByteOrderMark); }
  void beginLine(ByteWriter& out) { putBytes(out, kOpenQuote, sizeof kOpenQuote); }
  int putField(ByteWriter& out, size_t index, TextEncoding encoding, const FieldText& text) {
    // The empty third column stands between the second and the third field.
    if (index == 2) {
      putBytes(out, kSeparatorAndEmptyColumn, sizeof kSeparatorAndEmptyColumn);
    } else if (index > 0) {
      putBytes(out, kSeparator, sizeof kSeparator);
    }
    // The units are converted straight into the block.
    ConvertedText units{reserveBytes(out, kConvertedTextBytes), 0};
    int replaced = convertText(encoding, text.bytes, text.length, units);
    commitBytes(out, 2 * units.length);
    return replaced;
  }
  void endLine(ByteWriter& out) { putBytes(out, kLineEnd, sizeof kLineEnd); }

  // The whole line of the five fields at body, converted straight into the
  // block, with fixed-size stores for the framing and no bounds check per
  // field: readable bytes from body on may be read, at least the longest
  // body and kGroupSlack more, so that the raw lists' test for bytes to clean
  // can load a whole group of 16. used gets the body's bytes and replaced the
  // characters replaced. False, with nothing consumed or committed, when a
  // field holds a zero byte, a line feed or a carriage return, or GBK text
  // that needs the exact rules: that record takes the field-by-field way.
  static constexpr bool kWholeLines = true;
  static constexpr size_t kGroupSlack = 16;
  bool putWholeLine(ByteWriter& out, const uint8_t* body, size_t readable, TextEncoding encoding,
                    size_t& used, int& replaced) {
    uint8_t* start = reserveBytes(out, kMaxLineBytes);
    uint8_t* at = start;
    const uint8_t* field = body;
    int count = 0;
    std::memcpy(at, kOpenQuote, sizeof kOpenQuote);
    at += sizeof kOpenQuote;
    // Unrolled, so that each field's separator is a store of fixed size.
#pragma GCC unroll 5
    for (size_t index = 0; index < 5; ++index) {
      size_t length = field[0];
      const uint8_t* text = field + 1;
      ConvertedText units{at, 0};
      // The plain GBK steps and the letter-code look-ups refuse a zero byte,
      // line feed or carriage return: they are the test for bytes to clean
      // as well.
      if (encoding == TextEncoding::kGbk) {
        if (!convertPlainGbk(text, length, units)) return false;
      } else if (encoding == TextEncoding::kLetterCode) {
        int letters = 0;
        if (!convertPlainLetterTable(text, length, units, letters)) return false;
        count += letters;
      } else {
        size_t textReadable = readable - static_cast<size_t>(text - body);
        if (mayNeedCleaning(text, length, textReadable)) return false;
        count += convertText(encoding, text, length, units);
      }
      at += 2 * units.length;
      field = text + length;
      if (index == 1) {
        std::memcpy(at, kSeparatorAndEmptyColumn, sizeof kSeparatorAndEmptyColumn);
        at += sizeof kSeparatorAndEmptyColumn;
      } else if (index < 4) {
        std::memcpy(at, kSeparator, sizeof kSeparator);
        at += sizeof kSeparator;
      }
    }
    std::memcpy(at, kLineEnd, sizeof kLineEnd);
    at += sizeof kLineEnd;
    commitBytes(out, static_cast<size_t>(at - start));
    used = static_cast<size_t>(field - body);
    replaced = count;
    return true;
  }
};

// Three quoted columns of 8-bit bytes, a line feed after each line, no
// byte-order mark. Field bytes are copied exactly as stored.
struct EightBitColumnsWriter {
  static constexpr uint8_t kOpenQuote[] = {'"'};
  static constexpr uint8_t kSeparator[] = {'"', ',', '"'};
  static constexpr uint8_t kLineEnd[] = {'"', '\n'};
  static constexpr size_t kMaxLineBytes =
      sizeof kOpenQuote + 3 * kMaxFieldBytes + 2 * sizeof kSeparator + sizeof kLineEnd;

  void beginFile(ByteWriter&) {}
  void beginLine(ByteWriter& out) { putBytes(out, kOpenQuote, sizeof kOpenQuote); }
  int putField(ByteWriter& out, size_t index, TextEncoding, const FieldText& text) {
    if (index > 0) putBytes(out, kSeparator, sizeof kSeparator);
    putBytes(out, text.bytes, text.length);
    return 0;
  }
  void endLine(ByteWriter& out) { putBytes(out, kLineEnd, sizeof kLineEnd); }

  // Lines of this form are written field by field.
  static constexpr bool kWholeLines = false;
};

// Standard CSV (RFC 4180) in UTF-8, for spreadsheets and scripts: the columns
// of the list's own form, every field quoted, a quotation mark inside a field
// doubled, CR LF after every line, and the UTF-8 byte-order mark first when
// asked for. Converted units are written as UTF-8; 8-bit text is read as
// Windows-1252, and its line breaks and zero bytes stay inside the field.
struct CsvWriter {
  static constexpr uint8_t kByteOrderMark[] = {0xEF, 0xBB, 0xBF};
  static constexpr uint8_t kOpenQuote[] = {'"'};
  static constexpr uint8_t kSeparator[] = {'"', ',', '"'};
  static constexpr uint8_t kSeparatorAndEmptyColumn[] = {'"', ',', '"', '"', ',', '"'};
  static constexpr uint8_t kLineEnd[] = {'"', '\r', '\n'};
  static constexpr size_t kMaxLineBytes = sizeof kOpenQuote + 5 * kCsvTextBytes +
                                          3 * sizeof kSeparator + sizeof kSeparatorAndEmptyColumn +
                                          sizeof kLineEnd;

  bool emptyThirdColumn;  // the six columns of the five-field lists
  bool byteOrderMark;

  void beginFile(ByteWriter& out) {
    if (byteOrderMark) putBytes(out, kByteOrderMark, sizeof kByteOrderMark);
  }
  void beginLine(ByteWriter& out) { putBytes(out, kOpenQuote, sizeof kOpenQuote); }
  int putField(ByteWriter& out, size_t index, TextEncoding encoding, const FieldText& text) {
    if (index == 2 && emptyThirdColumn) {
      putBytes(out, kSeparatorAndEmptyColumn, sizeof kSeparatorAndEmptyColumn);
    } else if (index > 0) {
      putBytes(out, kSeparator, sizeof kSeparator);
    }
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
  void endLine(ByteWriter& out) { putBytes(out, kLineEnd, sizeof kLineEnd); }

  // Lines of this form are written field by field.
  static constexpr bool kWholeLines = false;
};

static_assert(Utf16ColumnsWriter::kMaxLineBytes <= kMinWriteBlock);
static_assert(EightBitColumnsWriter::kMaxLineBytes <= kMinWriteBlock);
static_assert(CsvWriter::kMaxLineBytes <= kMinWriteBlock);

}  // namespace songconv
