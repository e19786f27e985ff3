// The portable kernel: the reference of the others, and the one of every CPU
// that has no vector kernel, the browser's included.
#include <cstring>

#include "text/kernels/kernels.h"
#include "text/kernels/portable_fields.h"

namespace songconv::scalar {

using portable::GbkField;
using portable::LetterField;
using portable::RawField;
using portable::StoredField;

#include "text/kernels/line_loop.h"

bool gbkLine(const LineFrame& frame, const uint8_t* body, uint8_t* line, WholeLine& result) {
  return framedLine<GbkField>(frame, body, line, result);
}

bool letterLine(const LineFrame& frame, const uint8_t* body, uint8_t* line, WholeLine& result) {
  return framedLine<LetterField>(frame, body, line, result);
}

}  // namespace songconv::scalar
