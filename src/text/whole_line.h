// The whole-line conversion of a record body by the run's kernel.
#pragma once

#include "text/kernel.h"
#include "text/kernels/portable.h"

namespace songconv {

// Writes the framed line of the record body at body into line: the fields
// converted by encoding (8-bit text copied as stored). From body on, the
// longest body of frame's layout and kBodySlack more may be read; line has
// room for the longest line and kLineSlack more. False, with the line
// unfinished, when a field holds a zero byte, a line feed or a carriage
// return, or GBK text that needs the exact rules of convertGbk: that record
// then takes the way field by field.
[[gnu::always_inline]] inline bool convertWholeLine(Kernel kernel, const LineFrame& frame,
                                                    TextEncoding encoding, const uint8_t* body,
                                                    uint8_t* line, WholeLine& result) {
  // A vector kernel takes the encodings it has, GBK only for records whose
  // fields mix ASCII and pairs (the portable kernel's steps are as fast on
  // the others); the portable kernel, inline here, the rest.
  if (kernel != Kernel::kPortable) {
    const KernelRow& row = kernelRow(kernel);
    if (row.wholeLine != nullptr && (row.encodings & encodingBit(encoding)) != 0 &&
        (encoding != TextEncoding::kGbk || portable::mixesAsciiAndOther(frame, body)))
      return row.wholeLine(frame, encoding, body, line, result);
  }
  return portable::lineOf(frame, encoding, body, line, result);
}

}  // namespace songconv
