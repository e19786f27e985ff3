// Cross-checks the compiled GBK table against glibc's iconv, pair by pair,
// with the deliberate changes read from the changes file.
#include "text/tables/gbk_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gbk_source.h"

namespace songconv {
namespace {

// Holds the GBK table to two outside authorities, iconv and the changes file, then tests the
// parser that reads that file. The first test walks lead bytes 81 to FE and trail bytes 40 to FF:
// a pair covered by a row must carry the row's unit, and any other pair must equal iconv's answer,
// with 0 standing for no mapping. Fixed entries follow, which need neither iconv nor the file. The
// remaining tests feed the parser text in memory, well formed and malformed, and a path that
// cannot be opened.
TEST(GbkTable, MatchesIconvExceptTheListedChanges) {
  GbkChanges changes;
  char error[512];
  ASSERT_TRUE(readGbkChanges(SONGCONV_GBK_CHANGES, changes, error, sizeof error)) << error;
  int nonZero = 0;
  int changed = 0;
  int mismatches = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFF; ++trail) {
      uint16_t fromIconv = 0;
      ASSERT_TRUE(iconvGbkPair(lead, trail, fromIconv)) << "iconv cannot convert GBK";
      uint16_t entry = kGbkTable[gbkIndex(static_cast<uint8_t>(lead), static_cast<uint8_t>(trail))];
      // Null means that no row covers the pair, so iconv's answer must stand.
      const GbkChange* row = gbkChangeFor(changes, lead, trail);
      if (entry != 0) ++nonZero;
      if (row != nullptr) {
        ++changed;
        int32_t override = gbkOverride(changes, lead, trail);
        EXPECT_EQ(entry, override) << std::hex << lead << " " << trail;
        // A row that merely repeats iconv fails here, so the file can list real differences only.
        EXPECT_NE(fromIconv, override) << "not a change: " << std::hex << lead << " " << trail;
        // The file's own statement of what iconv gives.
        EXPECT_EQ(fromIconv, row->iconvUnit < 0 ? 0 : row->iconvUnit)
            << "iconv's answer as listed: " << std::hex << lead << " " << trail;
      } else if (entry != fromIconv && ++mismatches <= 10) {
        // The condition above increments before it compares, so the total stays exact while only
        // the first ten mismatches are printed.
        ADD_FAILURE() << std::hex << "pair " << lead << " " << trail << ": table " << entry
                      << ", iconv " << fromIconv;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  // Counts pairs, not rows: a run such as 89-95 adds 13.
  EXPECT_EQ(changed, 97);
  EXPECT_EQ(nonZero, 21886);
}

TEST(GbkTable, KnownEntries) {
  auto at = [](int lead, int trail) {
    return kGbkTable[gbkIndex(static_cast<uint8_t>(lead), static_cast<uint8_t>(trail))];
  };
  EXPECT_EQ(at(0x81, 0x40), 0x4E02);
  EXPECT_EQ(at(0xB0, 0xA1), 0x554A);
  // Both ends of one run: trail 95 lies 12 after 89, and E7E7 + 12 = E7F3.
  EXPECT_EQ(at(0xA9, 0x89), 0xE7E7);
  EXPECT_EQ(at(0xA9, 0x95), 0xE7F3);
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

TEST(GbkChangesFile, ReadsRowsCommentsAndRuns) {
  // Mixes what the parser must accept: a comment, a blank line, a CRLF ending, lower-case hex and
  // a last row without a line break.
  const std::string text =
      "# comment\n"
      "\n"
      "A1\tAA\tU+2015\tU+2014\tone pair\r\n"
      "a9\t89-95\tU+e7e7\tnone\ta run";
  GbkChanges changes;
  char error[128] = "";
  ASSERT_TRUE(parseGbkChanges(text.data(), text.size(), changes, error, sizeof error)) << error;
  ASSERT_EQ(changes.count, 2u);
  EXPECT_EQ(changes.rows[0].iconvUnit, 0x2014);
  // "none" is stored as -1, which the table test turns into 0 before comparing it with iconv.
  EXPECT_EQ(changes.rows[1].iconvUnit, -1);
  struct Case {
    int lead, trail;
    int32_t unit;
  };
  // Probes the edges of each row, where -1 means not listed. Within the run the unit rises with
  // the trail byte, so 8A gives E7E8; A8 89 shows that the lead byte must match too.
  const Case cases[] = {
      {0xA1, 0xAA, 0x2015}, {0xA1, 0xA9, -1},     {0xA1, 0xAB, -1},
      {0xA9, 0x88, -1},     {0xA9, 0x89, 0xE7E7}, {0xA9, 0x8A, 0xE7E8},
      {0xA9, 0x95, 0xE7F3}, {0xA9, 0x96, -1},     {0xA8, 0x89, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gbkOverride(changes, c.lead, c.trail), c.unit)
        << std::hex << c.lead << " " << c.trail;
  }
}

TEST(GbkChangesFile, RejectsMalformedRows) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Messages are compared whole, line number included, and comment and blank lines count towards
  // it. In the overflow case, 7E lies 2E after 50, and FFF0 + 2E = 1001E.
  const Case cases[] = {
      {"A1\tAA\tU+2015\tU+2014\n", "line 1: fewer than 5 tab-separated fields"},
      {"A1\tAA\tU+2015\tnone\twhy\textra\n", "line 1: more than 5 tab-separated fields"},
      {"# c\n80\tAA\tU+2015\tnone\twhy\n", "line 2: lead byte is not two hex digits from 81 to FE"},
      {"FF\tAA\tU+2015\tnone\twhy\n", "line 1: lead byte is not two hex digits from 81 to FE"},
      {"A1\t3F\tU+2015\tnone\twhy\n", "line 1: trail bytes are not XX or XX-YY, hex from 40 to FF"},
      {"A1\t89..95\tU+2015\tnone\twhy\n",
       "line 1: trail bytes are not XX or XX-YY, hex from 40 to FF"},
      {"A9\t95-89\tU+E7E7\tnone\twhy\n", "line 1: trail byte run ends before it begins"},
      {"A1\tAA\t2015\tnone\twhy\n", "line 1: unit is not U+ and four hex digits"},
      {"A1\tAA\tU+20G5\tnone\twhy\n", "line 1: unit is not U+ and four hex digits"},
      {"FE\t50-7E\tU+FFF0\tnone\twhy\n", "line 1: units of the run go past U+FFFF"},
      {"A1\tAA\tU+2015\tnothing\twhy\n",
       "line 1: iconv's answer is not none or U+ and four hex digits"},
      {"A9\t89-95\tU+E7E7\tU+0041\twhy\n",
       "line 1: iconv's answer can be a unit only for a single pair"},
      {"A1\tAA\tU+2015\tnone\t\n", "line 1: no reason given"},
      {"A9\t89-95\tU+E7E7\tnone\ta\n\nA9\t95\tU+1234\tnone\tb\n",
       "line 3: pairs already listed on an earlier row"},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so rows kept from one text cannot make the next fail as a duplicate.
    GbkChanges changes;
    char error[128] = "";
    EXPECT_FALSE(parseGbkChanges(c.text, std::strlen(c.text), changes, error, sizeof error))
        << c.text;
    EXPECT_STREQ(error, c.error) << c.text;
  }
}

TEST(GbkChangesFile, ReportsAFileThatCannotBeRead) {
  GbkChanges changes;
  char error[256] = "";
  EXPECT_FALSE(readGbkChanges("/nonexistent/gbk-changes.tsv", changes, error, sizeof error));
  // The part after the path is the system's own wording for a missing file.
  EXPECT_STREQ(error, "/nonexistent/gbk-changes.tsv: No such file or directory");
}

}  // namespace
}  // namespace songconv
