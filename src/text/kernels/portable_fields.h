// The field converters of the portable kernel, which the vector kernels use
// for the encodings they have no faster way for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/convert.h"
#include "text/field.h"
#include "text/kernel.h"

namespace songconv::portable {

// Copies length bytes, at most kMaxFieldBytes, from text to at: short ones
// by one fixed-size copy, which may read and write up to 32 bytes.
inline void copyField(const uint8_t* text, size_t length, uint8_t* at) {
  static_assert(kBodySlack >= 32 && kLineSlack >= 32);
  if (length <= 32) {
    std::memcpy(at, text, 32);
  } else {
    std::memcpy(at, text, length);
  }
}

struct GbkField {
  bool put(const uint8_t* text, size_t length, uint8_t*& at, int&) {
    ConvertedText units{at, 0};
    if (!convertPlainGbk(text, length, units)) return false;
    at += 2 * units.length;
    return true;
  }
};

// The letter-code look-ups refuse the bytes to clean themselves.
struct LetterField {
  bool put(const uint8_t* text, size_t length, uint8_t*& at, int& replaced) {
    ConvertedText units{at, 0};
    int letters = 0;
    if (!convertPlainLetterTable(text, length, units, letters)) return false;
    replaced += letters;
    at += 2 * units.length;
    return true;
  }
};

// The bytes are the units: an odd last byte gets a zero high byte.
struct RawField {
  bool put(const uint8_t* text, size_t length, uint8_t*& at, int&) {
    if (mayNeedCleaning(text, length, length + kBodySlack)) return false;
    copyField(text, length, at);
    at[length] = 0;
    at += length + (length & 1);
    return true;
  }
};

// 8-bit text is kept as stored, every byte.
struct StoredField {
  bool put(const uint8_t* text, size_t length, uint8_t*& at, int&) {
    copyField(text, length, at);
    at += length;
    return true;
  }
};

}  // namespace songconv::portable
