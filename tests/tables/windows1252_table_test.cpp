// Cross-checks the Windows-1252 table against glibc's iconv, byte by byte.
#include "text/tables/windows1252_table.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>

namespace songconv {
namespace {

// iconv's character for byte as CP1252; false where iconv refuses the byte.
bool iconvWindows1252(iconv_t cd, uint8_t byte, uint16_t& unit) {
  char in[1] = {static_cast<char>(byte)};
  char out[4] = {};
  char* inPtr = in;
  char* outPtr = out;
  size_t inLeft = sizeof in;
  size_t outLeft = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) return false;
  EXPECT_EQ(outLeft, 2u) << "byte " << int{byte};
  unit = static_cast<uint16_t>(static_cast<uint8_t>(out[0]) | static_cast<uint8_t>(out[1]) << 8);
  return true;
}

TEST(Windows1252Table, MatchesIconvWhereTheCodePageDefinesTheByte) {
  iconv_t cd = iconv_open("UTF-16LE", "CP1252");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << "iconv cannot convert CP1252";
  int definedHigh = 0;
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    uint16_t fromIconv = 0;
    uint16_t unit = windows1252Unit(static_cast<uint8_t>(byte));
    if (iconvWindows1252(cd, static_cast<uint8_t>(byte), fromIconv)) {
      EXPECT_EQ(unit, fromIconv);
      if (byte >= 0x80 && byte <= 0x9F) ++definedHigh;
    } else {
      // The five undefined bytes are the control characters of their value.
      EXPECT_TRUE(byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D);
      EXPECT_EQ(unit, byte);
    }
  }
  EXPECT_EQ(definedHigh, 27);
  iconv_close(cd);
}

}  // namespace
}  // namespace songconv
