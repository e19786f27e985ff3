// The cleaning of names from outside (a header row's, a sheet's, a title):
// one rule for every form and front end.
#include "text/names.h"

#include <gtest/gtest.h>

#include <string>

namespace songconv {
namespace {

// One row of the table below; what is printed only when the row fails, so it has to tell the row
// apart from its neighbours.
struct NameCase {
  const char* what;
  // Built from a literal, this ends at the first zero byte; a case holding one would need an
  // explicit length.
  std::string given;
  std::string cleaned;
};

// Zero or fewer times gives an empty string.
std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// U+FFFD in UTF-8: three bytes, but one character towards the limit.
const std::string kReplacement = "\xEF\xBF\xBD";

// The limit counts code points left after cleaning, not bytes or UTF-16 units: 300 four-byte
// characters keep 255, which is 1020 bytes. For malformed input, a cut sequence's valid beginning
// is replaced as a whole, so E4 B8 before A gives one U+FFFD and the A stays, while F4 90 80 80
// gives four, since 90 cannot follow F4.
TEST(CleanName, KeepsSpacesDropsControlsAndCutsAt255Characters) {
  const NameCase cases[] = {
      {"plain", "Title", "Title"},
      {"spaces around and inside kept", "  Ca sĩ  ", "  Ca sĩ  "},
      {"tab dropped, spaces kept", " Ti\ttle ", " Title "},
      {"line ends and C0 dropped",
       "A\x1f"
       "B\x1e"
       "C\r\nD\x01",
       "ABCD"},
      {"DEL dropped", "Số\x7f bài", "Số bài"},
      {"C1 dropped", "Ca\xC2\x85 sĩ\xC2\x9F", "Ca sĩ"},
      {"line separator kept",
       "T\xE2\x80\xA8"
       "b",
       "T\xE2\x80\xA8"
       "b"},
      {"300 letters cut to 255", repeated("x", 300), repeated("x", 255)},
      {"300 four-byte characters cut to 255", repeated("\xF0\x9F\x98\x80", 300),
       repeated("\xF0\x9F\x98\x80", 255)},
      {"controls do not count", repeated("\t", 10) + repeated("y", 300), repeated("y", 255)},
      {"U+FFFE and U+FFFF replaced",
       "a\xEF\xBF\xBE"
       "b\xEF\xBF\xBF",
       "a" + kReplacement + "b" + kReplacement},
      {"a two-byte sequence cut short is one replacement", "Ti\xC3", "Ti" + kReplacement},
      {"a three-byte sequence cut short is one replacement",
       "\xE4\xB8"
       "A",
       kReplacement + "A"},
      {"a four-byte sequence cut short is one replacement", "\xF0\x9F\x98", kReplacement},
      {"two cut sequences are two replacements", "\xE4\xB8\xE4\xB8", kReplacement + kReplacement},
      {"each stray continuation byte is one", "\x80\xBF", kReplacement + kReplacement},
      {"an overlong form is one per byte", "\xC0\xAF", kReplacement + kReplacement},
      {"E0 takes no 80..9F", "\xE0\x80\x80", repeated(kReplacement, 3)},
      {"an encoded surrogate is one per byte", "\xED\xA0\x80", repeated(kReplacement, 3)},
      {"past U+10FFFF", "\xF4\x90\x80\x80", repeated(kReplacement, 4)},
      {"F5 and FF begin nothing", "\xF5\xFF", kReplacement + kReplacement},
      {"the last character", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"replacements count as characters", repeated("\xE4\xB8", 300), repeated(kReplacement, 255)},
  };
  // EXPECT rather than ASSERT, so one failing row does not hide those after it.
  for (const NameCase& c : cases) EXPECT_EQ(cleanName(c.given), c.cleaned) << c.what;
}

TEST(CleanName, TakesALimitOfItsOwn) {
  // 600 pairs are 1200 characters; the first 1000 are 500 whole pairs.
  EXPECT_EQ(cleanName(repeated("ab", 600), 1000), repeated("ab", 500));
  EXPECT_EQ(cleanName("abc", 0), "");
}

}  // namespace
}  // namespace songconv
