// The AVX2 kernel: GBK fields 32 bytes at a time. A byte mask finds the
// bytes that are not printable ASCII; in each run of them the 1st, 3rd, ...
// are lead bytes, each taking the byte after it as its trail; the loop then
// visits only the characters' first bytes, with one look-up each in the
// table of every two-byte number and no branch on the kind of character.
#include <immintrin.h>

#include <cstring>

#include "text/kernels/kernels.h"
#include "text/kernels/lead_bytes.h"
#include "text/kernels/portable_fields.h"
#include "text/tables/gbk_table.h"

namespace songconv::avx2 {

SONGCONV_TARGET_REGION("avx2,bmi,bmi2")

struct GbkField {
  bool put(const uint8_t* text, size_t length, uint8_t*& at, int&) {
    uint8_t* units = at;
    size_t i = 0;
    for (;;) {
      size_t left = length - i;
      __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
      // Printable ASCII is 0x20..0x7E: greater than 0x1F and less than 0x7F
      // as signed bytes.
      __m256i printable = _mm256_and_si256(_mm256_cmpgt_epi8(bytes, _mm256_set1_epi8(0x1F)),
                                           _mm256_cmpgt_epi8(_mm256_set1_epi8(0x7F), bytes));
      uint32_t valid = static_cast<uint32_t>(_bzhi_u64(~uint64_t{0}, left < 32 ? left : 32));
      uint32_t other = ~static_cast<uint32_t>(_mm256_movemask_epi8(printable)) & valid;
      uint32_t leads = static_cast<uint32_t>(leadBytes(other));
      // A lead byte as the field's last byte has no trail.
      if (left <= 32 && left > 0 && (leads >> (left - 1) & 1) != 0) return false;
      uint32_t starts = valid & ~(leads << 1);
      uint32_t missing = 0;
      while (starts != 0) {
        unsigned p = static_cast<unsigned>(_tzcnt_u32(starts));
        starts = _blsr_u32(starts);
        uint16_t pair;
        std::memcpy(&pair, text + i + p, 2);
        // An ASCII byte is looked up alone, a lead byte with its trail.
        uint16_t key = pair & static_cast<uint16_t>(0xFF | (0xFF00 * (leads >> p & 1)));
        uint16_t unit = kGbkPairs[key];
        missing |= unit == 0;
        std::memcpy(units, &unit, 2);
        units += 2;
      }
      if (missing != 0) return false;
      if (left <= 32) break;
      i += 32 + (leads >> 31);
    }
    at = units;
    return true;
  }
};

using portable::LetterField;
using portable::RawField;
using portable::StoredField;

#include "text/kernels/line_loop.h"

bool gbkLine(const LineFrame& frame, const uint8_t* body, uint8_t* line, WholeLine& result) {
  return framedLine<GbkField>(frame, body, line, result);
}

SONGCONV_END_TARGET_REGION

}  // namespace songconv::avx2
