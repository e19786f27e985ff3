// The whole-line conversion of a record body by the run's kernel.
#pragma once

#include "text/kernel.h"
#include "text/kernels/portable.h"

namespace songconv {

// The run's kernel, and what it has learned of the list. A vector kernel
// takes GBK records only where a field mixes ASCII and pairs (the portable
// kernel's steps are as fast on the others), which a test of each record
// tells. After records in a row that do not, the test is made less often
// (a quarter as many records as tested in a row pass untested, at most
// kMostUntested), so that a list of plain fields hardly pays for it, while
// one where most records mix tests every one. The records not tested take
// the portable kernel, as exact.
struct KernelChoice {
  static constexpr uint8_t kMostUntested = 32;
  static constexpr uint8_t kLongestPlainRun = 4 * kMostUntested;
  Kernel kernel = Kernel::kPortable;
  uint8_t untested = 0;  // records left to pass to the portable kernel untested
  uint8_t plainRun = 0;  // records tested in a row that did not mix
};

// Writes the framed line of the record body at body into line: the fields
// converted by encoding (8-bit text copied as stored). From body on, the
// longest body of frame's layout and kBodySlack more may be read; line has
// room for the longest line and kLineSlack more. False, with the line
// unfinished, when a field holds a zero byte, a line feed or a carriage
// return, or GBK text that needs the exact rules of convertGbk: that record
// then takes the way field by field.
[[gnu::always_inline]] inline bool convertWholeLine(KernelChoice& choice, const LineFrame& frame,
                                                    TextEncoding encoding, const uint8_t* body,
                                                    uint8_t* line, WholeLine& result) {
  // A vector kernel takes the encodings it has, GBK as KernelChoice says;
  // the portable kernel, inline here, the rest.
  if (choice.kernel != Kernel::kPortable) {
    const KernelRow& row = kernelRow(choice.kernel);
    if (row.wholeLine != nullptr && (row.encodings & encodingBit(encoding)) != 0) {
      if (encoding != TextEncoding::kGbk) return row.wholeLine(frame, encoding, body, line, result);
      if (choice.untested != 0) {
        --choice.untested;
      } else if (portable::mixesAsciiAndOther(frame, body)) {
        choice.plainRun = 0;
        return row.wholeLine(frame, encoding, body, line, result);
      } else {
        if (choice.plainRun < KernelChoice::kLongestPlainRun) ++choice.plainRun;
        choice.untested = choice.plainRun / 4;
      }
    }
  }
  return portable::lineOf(frame, encoding, body, line, result);
}

// The same for one record on its own: a vector kernel tests it.
[[gnu::always_inline]] inline bool convertWholeLine(Kernel kernel, const LineFrame& frame,
                                                    TextEncoding encoding, const uint8_t* body,
                                                    uint8_t* line, WholeLine& result) {
  KernelChoice choice{kernel};
  return convertWholeLine(choice, frame, encoding, body, line, result);
}

}  // namespace songconv
