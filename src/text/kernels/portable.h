// The portable kernel: the reference of the others, and the one of every CPU
// that has no vector kernel, the browser's included. Inline, so that the
// record walk takes it without a call.
#pragma once

#include <cstring>

#include "text/kernel.h"
#include "text/kernels/portable_fields.h"

namespace songconv::portable {

#include "text/kernels/line_loop.h"

[[gnu::always_inline]] inline bool gbkLine(const LineFrame& frame, const uint8_t* body,
                                           uint8_t* line, WholeLine& result) {
  return framedLine<GbkField>(frame, body, line, result);
}

[[gnu::always_inline]] inline bool letterLine(const LineFrame& frame, const uint8_t* body,
                                              uint8_t* line, WholeLine& result) {
  return framedLine<LetterField>(frame, body, line, result);
}

}  // namespace songconv::portable
