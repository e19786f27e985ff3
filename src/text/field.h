// Reading one counted field: a length byte n, 0..255, then n bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/byte_stream.h"
#include "text/convert.h"

namespace songconv {

// Room for a field's bytes when they cannot be used where they lie in the
// reader's block, with a zero byte after them.
struct FieldStorage {
  uint8_t bytes[kMaxFieldBytes + 1];
};

// A field's text as read: where it lies (the reader's block or the storage),
// how many bytes from there may be read (at least length), and how many of
// its bytes were line breaks turned into spaces.
struct FieldText {
  const uint8_t* bytes = nullptr;
  size_t length = 0;
  int replaced = 0;
  size_t readable = 0;
};

// Reads one field of a text list: turns line feeds and carriage returns into
// spaces (counted in text.replaced, also past a zero byte) and ends the text
// at its first zero byte. False when the data ends inside the field.
bool readTextField(ByteReader& db, FieldStorage& storage, FieldText& text);

// Reads one field whose bytes are kept exactly as stored. False when the data
// ends inside the field.
bool readStoredField(ByteReader& db, FieldStorage& storage, FieldText& text);

}  // namespace songconv
