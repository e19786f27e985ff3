#include "songlist/messages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "songlist/language_table.h"

namespace songconv {
namespace {

TEST(Messages, StartNamesTheListAndItsOffsetInSixHexDigits) {
  EXPECT_EQ(startMessage(*findLanguage('C')), "0 songs (C), read from 0x08baff\n");
  EXPECT_EQ(startMessage(*findLanguage('V')), "0 songs (V), read from 0x11eb87\n");
  EXPECT_EQ(startMessage(*findLanguage('5')), "0 songs (5), read from 0x000000\n");
  LanguageEntry wide = *findLanguage('E');
  wide.startOffset = 0xFEDCBA98;
  EXPECT_EQ(startMessage(wide), "0 songs (E), read from 0xfedcba98\n");
}

TEST(Messages, CountsInDecimal) {
  EXPECT_EQ(replacedMessage(0), "0 Character replaced\n");
  EXPECT_EQ(replacedMessage(INT64_MAX), "9223372036854775807 Character replaced\n");
  EXPECT_EQ(totalMessage(0), "Total= 0\n");
  EXPECT_EQ(totalMessage(1234567890123), "Total= 1234567890123\n");
}

// A name longer than any fixed line buffer comes out whole.
TEST(Messages, CutShortNamesTheDatabaseWhateverItsLength) {
  EXPECT_EQ(cutShortMessage("songs.db", 12, 572901),
            "songconv: songs.db: database ends inside song 12, whose record starts at byte "
            "offset 572901\n");
  std::string name = "/tmp/" + std::string(2000, 'd') + "/bài hát.db";
  EXPECT_EQ(cutShortMessage(name, 0, UINT64_MAX),
            "songconv: " + name +
                ": database ends inside song 0, whose record starts at byte offset "
                "18446744073709551615\n");
}

// A path is shown as it is unless it holds a control character or begins
// with a quotation mark; then it is quoted, and each control character, each
// backslash and each quotation mark is escaped, so that it stays one line
// and no two paths look the same.
TEST(Messages, PathsWithControlCharactersAreQuotedAndEscaped) {
  struct Case {
    std::string path;
    std::string shown;
  };
  const Case cases[] = {
      {"songs.db", "songs.db"},
      {"bài hát/歌.db", "bài hát/歌.db"},
      {"C:\\new\\x.db", "C:\\new\\x.db"},
      {"a\"b", "a\"b"},
      {"", ""},
      {"x\nTotal= 999", "\"x\\nTotal= 999\""},
      {"a\tb\rc", "\"a\\tb\\rc\""},
      {std::string("n\0ul", 4), "\"n\\x00ul\""},
      {"\x1b[31mred\x7f", "\"\\x1b[31mred\\x7f\""},
      {"C:\\new\n", "\"C:\\\\new\\n\""},
      {"\"quoted\"", "\"\\\"quoted\\\"\""},
      {"c1\xc2\x9b"
       "2J",
       "\"c1\\u009b2J\""},
      {"nbsp\xc2\xa0ok", "nbsp\xc2\xa0ok"},
      {"cut\xc2", "cut\xc2"},
      // A byte 0x80 to 0x9F that no UTF-8 sequence holds is an 8-bit
      // control itself (0x9B is CSI); inside a character it is not.
      {"csi\x9b"
       "2J",
       "\"csi\\x9b2J\""},
      {"\x85next", "\"\\x85next\""},
      {"\xe4\xb8\x9b.db", "\xe4\xb8\x9b.db"},
      {"\xc3\x9b\x9b", "\"\xc3\x9b\\x9b\""},
      {"latin\xe9\x9b", "\"latin\xe9\\x9b\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shownPath(c.path), c.shown) << c.path;
  }
  EXPECT_EQ(cutShortMessage("a\nb", 1, 2),
            "songconv: \"a\\nb\": database ends inside song 1, whose record starts at byte "
            "offset 2\n");
}

}  // namespace
}  // namespace songconv
