// The layout of the records of a song list in the database file. Every
// record begins with a head of seven bytes: one byte not interpreted, the
// list's tag, five bytes not interpreted. The body is counted fields (a
// length byte n, 0..255, then n bytes), five of them, or three with two bytes
// not interpreted between the second and the third. A list is one run of
// records; it ends at the first record whose tag is another one, of which
// only the first two bytes are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "songlist/language_table.h"

namespace songconv {

inline constexpr size_t kRecordHeadBytes = 7;
inline constexpr size_t kTagPosition = 1;
// The bytes read of a record up to its tag: all that is read of the record
// that ends a list.
inline constexpr size_t kBytesToTag = kTagPosition + 1;
static_assert(kBytesToTag <= kRecordHeadBytes, "the tag lies in the head");

struct RecordLayout {
  size_t fields;          // counted fields in the body
  size_t skipAfterField;  // index of the field after which skippedBytes follow
  size_t skippedBytes;    // bytes not interpreted there
};

constexpr RecordLayout recordLayout(LineForm form) {
  return form == LineForm::kThreeEightBitColumns ? RecordLayout{3, 1, 2} : RecordLayout{5, 0, 0};
}

// The columns of a list's lines, in its own form, the CSV form and the rows
// alike: one for each field, and for the five-field lists one more, always
// empty, before the third field. The list's table (the page's) has the
// fields' columns only.
struct LineColumns {
  size_t fields;       // the table's columns: one per field
  size_t emptyBefore;  // the field before which the empty column stands, or kNoEmptyColumn
  size_t count;        // the line's columns
};

inline constexpr size_t kNoEmptyColumn = ~size_t{0};

constexpr LineColumns lineColumns(LineForm form) {
  return form == LineForm::kSixUtf16Columns ? LineColumns{5, 2, 6}
                                            : LineColumns{3, kNoEmptyColumn, 3};
}

// The most columns of any line.
inline constexpr size_t kMaxLineColumns = 6;
static_assert(lineColumns(LineForm::kSixUtf16Columns).count <= kMaxLineColumns);
static_assert(lineColumns(LineForm::kThreeEightBitColumns).count <= kMaxLineColumns);
static_assert(lineColumns(LineForm::kSixUtf16Columns).fields ==
              recordLayout(LineForm::kSixUtf16Columns).fields);
static_assert(lineColumns(LineForm::kThreeEightBitColumns).fields ==
              recordLayout(LineForm::kThreeEightBitColumns).fields);

// Whether a field of count bytes, the first of them first, holds no text: a
// text field ends at its first zero byte. A song whose every field is so is
// a blank song (the records of zero bytes before a database's first list).
constexpr bool isBlankField(size_t count, uint8_t first) {
  return count == 0 || first == 0;
}

// The longest record of any form.
inline constexpr size_t kMaxRecordBytes = kRecordHeadBytes + 5 * (1 + kMaxFieldBytes);

// A tag of no list, which tools and tests write after a list to end it.
inline constexpr uint8_t kForeignTag = 0xEE;
static_assert(!isListTag(kForeignTag));

// The bytes of one record with this tag in the layout of form, with the given
// fields (each at most kMaxFieldBytes long; missing ones are empty); filler
// stands in every byte that is not interpreted.
inline std::string encodeRecord(uint8_t tag, LineForm form, const std::vector<std::string>& fields,
                                char filler = '\0') {
  const RecordLayout layout = recordLayout(form);
  std::string record(kRecordHeadBytes, filler);
  record[kTagPosition] = static_cast<char>(tag);
  for (size_t index = 0; index < layout.fields; ++index) {
    const std::string empty;
    const std::string& field = index < fields.size() ? fields[index] : empty;
    record += static_cast<char>(field.size());
    record += field;
    if (layout.skippedBytes != 0 && index == layout.skipAfterField) {
      record.append(layout.skippedBytes, filler);
    }
  }
  return record;
}

inline std::string encodeRecord(const LanguageEntry& entry, const std::vector<std::string>& fields,
                                char filler = '\0') {
  return encodeRecord(entry.tag, entry.form, fields, filler);
}

// The bytes of a record that ends a list, up to its tag.
inline std::string encodeListEnd(uint8_t tag = kForeignTag) {
  std::string end(kBytesToTag, '\0');
  end[kTagPosition] = static_cast<char>(tag);
  return end;
}

}  // namespace songconv
