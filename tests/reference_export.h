// A plain exporter, byte at a time, written straight from the rules of the
// format and without the library's streams, fast paths or line writers, in
// the list's own form and as CSV. The tests and the fuzzer compare the real
// export with it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "songlist/export.h"
#include "songlist/language_table.h"
#include "songlist/record_layout.h"
#include "text/tables/gbk_table.h"
#include "text/tables/letter_table.h"
#include "text/tables/windows1252_table.h"

namespace songconv::testing {

// Walks one language's records in an in-memory database and builds the export text a byte at a
// time, with no shared state. referenceExport assembles a record in a local line and appends it to
// the output only once the whole record has been read. Six-column text passes through convert to
// UTF-16LE and, for CSV, on through utf16ToCsv; the other forms are copied raw or go through
// windows1252ToCsv. Replacement counts add up by reference along that path and end as one entry
// per affected song.
struct ReferenceResult {
  ExportEnd end = ExportEnd::kComplete;
  std::string output;
  int64_t songs = 0;
  uint64_t cutOffset = 0;
  std::vector<std::pair<int64_t, int>> replaced;  // (song, characters) for songs written
};

namespace reference {

inline void putUnit(std::string& out, uint32_t unit) {
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>(unit >> 8);
}

inline void putAscii16(std::string& out, const char* text) {
  for (; *text != '\0'; ++text) putUnit(out, static_cast<uint8_t>(*text));
}

// The UTF-16LE bytes of one field text; counts replaced characters.
inline std::string convert(TextEncoding encoding, const std::string& text, int& replaced) {
  std::string out;
  size_t n = text.size();
  auto byte = [&text](size_t i) { return static_cast<uint8_t>(text[i]); };
  if (encoding == TextEncoding::kRaw) {
    // Bytes pair up low byte first, and an odd last byte gets a zero high byte: 41 42 43 gives
    // units 4241 and 0043.
    for (size_t i = 0; i < n; i += 2) putUnit(out, byte(i) | (i + 1 < n ? byte(i + 1) << 8 : 0));
  } else if (encoding == TextEncoding::kLetterCode) {
    for (size_t i = 0; i < n; ++i) {
      uint8_t c = byte(i);
      uint32_t unit = c;
      if (c >= 0x5E && c <= 0x60) unit = kLetterTable[c - 0x5E];
      // The table holds the three entries for 0x5E to 0x60 first, so 0x7B lands on index 3.
      if (c >= 0x7B) unit = kLetterTable[c - 0x7B + 3];
      if (unit == 0) {
        unit = 0xFFFD;
        ++replaced;
      }
      putUnit(out, unit);
    }
  } else {
    size_t i = 0;
    while (i < n) {
      uint8_t lead = byte(i);
      if (lead >= 0x20 && lead <= 0x7E) {
        putUnit(out, lead);
        i += 1;
      } else if (i == n - 1) {
        i += 1;  // a lone non-printable last byte is dropped
      } else {
        uint8_t trail = byte(i + 1);
        long index = gbkIndex(lead, trail);
        if (index < 0 || index >= static_cast<long>(kGbkTableSize)) {
          // Not a table pair: the lead byte becomes a unit of its own value, uncounted, and the
          // next byte is read afresh as a lead.
          putUnit(out, lead);
          i += 1;
        } else if (kGbkTable[index] != 0) {
          putUnit(out, kGbkTable[index]);
          i += 2;
        } else {
          putUnit(out, 0xFFFD);
          ++replaced;
          // Under an unmapped pair, a trail below 0x80 is kept as a character of its own: with
          // trail 0x41, U+FFFD is followed by "A".
          i += trail < 0x80 ? 1 : 2;
        }
      }
    }
  }
  return out;
}

inline void putUtf8(std::string& out, uint32_t point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | point >> 6);
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | point >> 12);
    out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | point >> 18);
    out += static_cast<char>(0x80 | (point >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

// A code point as the inside of a quoted CSV field.
inline void putCsvPoint(std::string& out, uint32_t point) {
  if (point == '"') out += '"';
  putUtf8(out, point);
}

// UTF-16LE bytes as CSV text; a surrogate without its partner becomes
// U+FFFD and is counted.
inline std::string utf16ToCsv(const std::string& bytes, int& replaced) {
  std::vector<uint32_t> units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8);
  }
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t u = units[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      // D83D DE00 gives 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
      putCsvPoint(out, 0x10000 + (u - 0xD800) * 0x400 + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u < 0xE000) {
      putCsvPoint(out, 0xFFFD);
      // Adds to what convert already counted, so a song's CSV count can exceed its count in the
      // list's own form.
      ++replaced;
    } else {
      putCsvPoint(out, u);
    }
  }
  return out;
}

// 8-bit bytes read as Windows-1252, as CSV text.
inline std::string windows1252ToCsv(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    uint8_t b = static_cast<uint8_t>(c);
    putCsvPoint(out, b >= 0x80 && b <= 0x9F ? kWindows1252Table[b - 0x80] : b);
  }
  return out;
}

}  // namespace reference

inline ReferenceResult referenceExport(const std::string& db, const LanguageEntry& entry,
                                       const ExportOptions& options = {}) {
  ReferenceResult r;
  const RecordLayout layout = recordLayout(entry.form);
  const bool sixColumns = entry.form == LineForm::kSixUtf16Columns;
  const bool csv = options.form == OutputForm::kCsv;
  size_t pos = entry.startOffset;
  auto at = [&db](size_t i) { return static_cast<uint8_t>(db[i]); };
  if (csv) {
    if (options.byteOrderMark) r.output += "\xEF\xBB\xBF";
  } else if (sixColumns) {
    r.output += "\xFF\xFE";
  }
  // A foreign tag, or fewer than two bytes left, ends the list as complete, not as cut.
  while (pos + 2 <= db.size() && at(pos + kTagPosition) == entry.tag) {
    size_t start = pos;
    std::string line;
    int replaced = 0;
    bool whole = (pos += kRecordHeadBytes) <= db.size();
    // The explicit length keeps the zero high byte, which a plain C string would lose.
    line += sixColumns && !csv ? std::string("\"\0", 2) : "\"";
    for (size_t field = 0; whole && field < layout.fields; ++field) {
      // The length byte must exist before it is read, and its field must fit: length 5 at offset
      // 10 needs 16 bytes of data.
      if (pos >= db.size() || pos + 1 + at(pos) > db.size()) {
        whole = false;
        break;
      }
      std::string bytes = db.substr(pos + 1, at(pos));
      pos += 1 + bytes.size();
      if (field > 0) {
        if (csv) {
          // An empty column goes in before field 2, so a, b, c come out as "a","b","","c".
          line += sixColumns && field == 2 ? "\",\"\",\"" : "\",\"";
        } else if (sixColumns) {
          reference::putAscii16(line, field == 2 ? "\",\"\",\"" : "\",\"");
        } else {
          line += "\",\"";
        }
      }
      if (sixColumns) {
        // Runs before the cut at the first zero byte, so a line break behind that zero is still
        // counted though never written.
        for (char& c : bytes) {
          if (c == '\n' || c == '\r') {
            c = ' ';
            ++replaced;
          }
        }
        std::string text = bytes.substr(0, bytes.find('\0'));
        std::string units = reference::convert(entry.encoding, text, replaced);
        line += csv ? reference::utf16ToCsv(units, replaced) : units;
      } else {
        line += csv ? reference::windows1252ToCsv(bytes) : bytes;
      }
      if (layout.skippedBytes != 0 && field == layout.skipAfterField) {
        whole = (pos += layout.skippedBytes) <= db.size();
      }
    }
    if (!whole) {
      r.end = ExportEnd::kCutShort;
      // The offset is where the cut record begins, not where the data ran out; its partial line is
      // discarded.
      r.cutOffset = start;
      return r;
    }
    if (csv) {
      line += "\"\r\n";
    } else if (sixColumns) {
      reference::putAscii16(line, "\"\r");
    } else {
      line += "\"\n";
    }
    r.output += line;
    // Uses the count before the increment, so song numbers start at 0.
    if (replaced != 0) r.replaced.emplace_back(r.songs, replaced);
    ++r.songs;
  }
  return r;
}

}  // namespace songconv::testing
