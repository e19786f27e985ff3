// The portable kernel: the reference of the others, and the one of every CPU
// that has no vector kernel, the browser's included. Inline, so that the
// record walk takes it without a call.
#pragma once

#include <cstring>

#include "text/kernel.h"
#include "text/kernels/portable_fields.h"

namespace songconv::portable {

#include "text/kernels/line_loop.h"

// Whether a GBK field of the record body at body, within its first 64
// bytes, mixes printable ASCII with other bytes: a byte of one kind right
// after one of the other, both text (length bytes are neither). Lists of
// such fields are where a vector kernel's GBK steps gain; a pair whose
// trail is ASCII counts too, which only moves that record to the vector
// kernel, as exact as this one. Reads 64 bytes from body.
[[gnu::always_inline]] inline bool mixesAsciiAndOther(const LineFrame& frame, const uint8_t* body) {
  uint64_t lengthBytes = 0;
  size_t at = 0;
  for (size_t f = 0; f < frame.fields && at < 64; ++f) {
    lengthBytes |= uint64_t{1} << at;
    at += 1 + body[at];
    if (f == frame.skipAfterField) at += frame.skippedBytes;
  }
  const uint64_t text = (at < 64 ? (uint64_t{1} << at) - 1 : ~uint64_t{0}) & ~lengthBytes;
  const uint64_t other =
      (uint64_t{otherBytes16(body)} | uint64_t{otherBytes16(body + 16)} << 16 |
       uint64_t{otherBytes16(body + 32)} << 32 | uint64_t{otherBytes16(body + 48)} << 48) &
      text;
  const uint64_t ascii = text & ~other;
  return ((ascii << 1 & other) | (other << 1 & ascii)) != 0;
}

[[gnu::always_inline]] inline bool gbkLine(const LineFrame& frame, const uint8_t* body,
                                           uint8_t* line, WholeLine& result) {
  return framedLine<GbkField>(frame, body, line, result);
}

[[gnu::always_inline]] inline bool letterLine(const LineFrame& frame, const uint8_t* body,
                                              uint8_t* line, WholeLine& result) {
  return framedLine<LetterField>(frame, body, line, result);
}

}  // namespace songconv::portable
