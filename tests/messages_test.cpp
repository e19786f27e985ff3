/*
 * Compares each message with its exact text, final line feed included, so a change of wording,
 * padding or number base fails here.
 */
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
  // A copy, so the shared table keeps its offset; all eight digits must come out, as six is only
  // the least width.
  LanguageEntry wide = *findLanguage('E');
  wide.startOffset = 0xFEDCBA98;
  EXPECT_EQ(startMessage(wide), "0 songs (E), read from 0xfedcba98\n");
}

TEST(Messages, CountsInDecimal) {
  EXPECT_EQ(replacedMessage(0), "0 Character replaced\n");
  // The largest count, 19 digits long, must print without being narrowed to 32 bits.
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
  // The greatest offset has 20 digits and would print as -1 if taken as signed.
  EXPECT_EQ(cutShortMessage(name, 0, UINT64_MAX),
            "songconv: " + name +
                ": database ends inside song 0, whose record starts at byte offset "
                "18446744073709551615\n");
}

}  // namespace
}  // namespace songconv
