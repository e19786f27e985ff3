#include "text/field.h"

namespace songconv {

void writeUnits(ByteWriter& out, const ConvertedText& text) {
  uint8_t* dst = reserveBytes(out, 2 * kMaxFieldBytes);
  uint8_t* p = dst;
  for (const uint16_t* unit = text.units; *unit != 0; ++unit) {
    *p++ = static_cast<uint8_t>(*unit & 0xFF);
    *p++ = static_cast<uint8_t>(*unit >> 8);
  }
  out.used += static_cast<size_t>(p - dst);
}

static void reportReplaced(ExportState& state, int count) {
  for (int i = 0; i < count; ++i)
    std::fprintf(state.messages, "%d Character replaced\n", state.recordCount);
}

bool transferField(ByteReader& db, ByteWriter& out, TextKind kind, ExportState& state) {
  uint8_t length = 0;
  if (!readByte(db, length)) return false;
  size_t got = readBytes(db, state.field, length);
  size_t textLength = got;
  int lineBreaks = 0;
  for (size_t i = 0; i < got; ++i) {
    uint8_t& b = state.field[i];
    if (b == 0x0A || b == 0x0D) {
      b = 0x20;
      ++lineBreaks;
    } else if (b == 0 && textLength == got) {
      textLength = i;
    }
  }
  reportReplaced(state, lineBreaks);
  if (got < length) return false;
  state.field[textLength] = 0;
  reportReplaced(state, convertText(kind, state.field, textLength, state.text));
  writeUnits(out, state.text);
  return true;
}

}  // namespace songconv
