// Cross-checks the compiled GBK table against glibc's iconv, pair by pair.
#include <gtest/gtest.h>

#include "gbk_source.h"
#include "text/tables/tables.h"

namespace songconv {
namespace {

TEST(GbkTable, MatchesIconvExceptTheListedChanges) {
  int nonZero = 0;
  int changed = 0;
  int mismatches = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFF; ++trail) {
      uint16_t fromIconv = 0;
      ASSERT_TRUE(iconvGbkPair(lead, trail, fromIconv)) << "iconv cannot convert GBK";
      // Rows go by lead byte from 0x81 and columns by trail byte from 0x40, so the pair B0 A1 is
      // column 0x61 (97) of row 0x2F (47).
      uint16_t entry = kGbkTable[(lead - 0x81) * kGbkColumns + (trail - 0x40)];
      // A negative result means the pair is not a listed change and must equal iconv's.
      int32_t override = gbkOverride(lead, trail);
      if (entry != 0) ++nonZero;
      if (override >= 0) {
        ++changed;
        EXPECT_EQ(entry, override) << std::hex << lead << " " << trail;
        // A listed change that iconv already agrees with fails too, so the list can't keep
        // needless entries.
        EXPECT_NE(fromIconv, override) << "not a change: " << std::hex << lead << " " << trail;
      } else if (entry != fromIconv && ++mismatches <= 10) {
        // Counting goes on past ten and only the printing stops, so the total checked below stays
        // exact.
        ADD_FAILURE() << std::hex << "pair " << lead << " " << trail << ": table " << entry
                      << ", iconv " << fromIconv;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(changed, 97);
  EXPECT_EQ(nonZero, 21886);
}

TEST(GbkTable, KnownEntries) {
  auto at = [](int lead, int trail) {
    return kGbkTable[(lead - 0x81) * kGbkColumns + (trail - 0x40)];
  };
  EXPECT_EQ(at(0x81, 0x40), 0x4E02);
  EXPECT_EQ(at(0xB0, 0xA1), 0x554A);
  EXPECT_EQ(at(0xA9, 0x89), 0xE7E7);
  EXPECT_EQ(at(0xA9, 0x95), 0xE7F3);
  // The code points run on from E843 to E844 although trail 7F between them is empty.
  EXPECT_EQ(at(0xFE, 0x7E), 0xE843);
  EXPECT_EQ(at(0xFE, 0x80), 0xE844);
  // Whole columns of trail bytes 0x7F and 0xFF, and the user-defined areas.
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    EXPECT_EQ(at(lead, 0x7F), 0);
    EXPECT_EQ(at(lead, 0xFF), 0);
  }
  EXPECT_EQ(at(0xAA, 0xA1), 0);
  EXPECT_EQ(at(0xF8, 0xFE), 0);
  EXPECT_EQ(at(0xA1, 0x40), 0);
  EXPECT_EQ(at(0xA7, 0xA0), 0);
}

}  // namespace
}  // namespace songconv
