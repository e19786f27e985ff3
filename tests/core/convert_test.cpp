#include "text/convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbmaker.h"
#include "reference_export.h"
#include "text/tables/gbk_table.h"
#include "text/tables/letter_table.h"
#include "text/utf8.h"

namespace songconv {
namespace {

constexpr TextEncoding kRaw = TextEncoding::kRaw;
constexpr TextEncoding kLetter = TextEncoding::kLetterCode;
constexpr TextEncoding kGbk = TextEncoding::kGbk;

struct ConversionCase {
  const char* name;
  TextEncoding encoding;
  std::string text;
  std::u16string units;
  int replaced;
};

// The units up to the first zero unit, which must be the one after length.
std::u16string unitsOf(const ConvertedText& out) {
  std::u16string units;
  for (size_t i = 0; unitAt(out, i) != 0; ++i) units += static_cast<char16_t>(unitAt(out, i));
  EXPECT_EQ(units.size(), out.length);
  return units;
}

// Room for a conversion, filled with a pattern so that stray bytes show.
struct Converted {
  uint8_t bytes[kConvertedTextBytes];
  ConvertedText text{bytes, 0};
  Converted() { std::memset(bytes, 0xA5, sizeof bytes); }
};

void PrintTo(const ConversionCase& c, std::ostream* os) {
  *os << c.name;
}

class ConversionTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTest, YieldsUnits) {
  const ConversionCase& c = GetParam();
  Converted out;
  int replaced = convertText(c.encoding, reinterpret_cast<const uint8_t*>(c.text.data()),
                             c.text.size(), out.text);
  EXPECT_EQ(unitsOf(out.text), c.units);
  EXPECT_EQ(replaced, c.replaced);
}

const ConversionCase kCases[] = {
    // Raw copy: pairs of bytes, first byte low; an odd last byte alone.
    {"RawEmpty", kRaw, "", u"", 0},
    {"RawOdd", kRaw, "ABC", u"\u4241\u0043", 0},
    {"RawEven", kRaw, "\x01\xFF\x80\x7F", u"\uFF01\u7F80", 0},
    {"RawKindZero", kRaw, "\xFF", u"\u00FF", 0},
    // Letter table: ASCII stays, the mapped ranges go through the table.
    {"LetterAscii", kLetter, "Viet", u"Viet", 0},
    {"LetterLowRange", kLetter, "\x5E\x60\x7B\x7C\x7D", u"\u00C1\u00C0\u1EA2\u00C3\u1EA0", 0},
    {"LetterHighEnd", kLetter, "\xFE\xFF", u"\u1EF5\u1EF4", 0},
    {"LetterD", kLetter, "\xAC\xAD", u"\u0111\u0110", 0},
    {"LetterNeighbours", kLetter, "\x5D\x61\x7A\x01", u"\x5D\x61\x7A\x01", 0},
    {"LetterSameCodeTwice", kLetter, "\x7F\x80\xCA\xCF\xDB\xDC\xDD\xDE",
     u"\u1EA4\u1EA4\u1ED6\u1ED6\u00DD\u00DD\u1EF6\u1EF6", 0},
    // Unmapped bytes become the replacement character; the text goes on.
    {"LetterUnmapped", kLetter,
     "A\x5F"
     "B\x8E",
     u"A\uFFFDB\uFFFD", 2},
    // GBK: printable ASCII, pairs through the table.
    {"GbkAscii", kGbk, "Hi", u"Hi", 0},
    {"GbkPairs", kGbk, "\xB0\xA1\x81\x40", u"\u554A\u4E02", 0},
    {"GbkChangedEntries", kGbk, "\xA1\xAA\xA8\x44\xFE\x50\xFE\xA0", u"\u2015\u2014\uE815\uE864", 0},
    {"GbkMixed", kGbk, "a\xB0\xA1 b", u"a\u554A b", 0},
    {"GbkLoneLastByteDropped", kGbk, "A\xB0", u"A", 0},
    {"GbkLoneControlDropped", kGbk, "A\x09", u"A", 0},
    {"GbkOutsideTableFirstByteAlone", kGbk, "\xFF\x41", u"\u00FF\u0041", 0},
    {"GbkControlThenAscii", kGbk, "\x09\x41", u"\u0009\u0041", 0},
    {"Gbk80ThenAscii", kGbk, "\x80\x41", u"\u0080\u0041", 0},
    {"GbkLead81LowTrail", kGbk, "\x81\x3F", u"\u0081\u003F", 0},
    // No range test on the trail byte: 0xB1 0x3F reads row 0xB0, column 0xFF.
    {"GbkLowTrailPreviousRow", kGbk, "\xB1\x3F", u"\uFFFD\u003F", 1},
    // An unmapped pair: an ASCII trail byte is examined anew, a high one is
    // consumed with the lead.
    {"GbkUnmappedAsciiTrail", kGbk,
     "\xB0\x7F"
     "A",
     u"\uFFFD\u007F"
     "A",
     1},
    {"GbkFfSpace", kGbk, "\xFF\x20", u"\uFFFD\u0020", 1},
    {"GbkB0Space", kGbk, "\xB0\x20", u"\uFFFD\u0020", 1},
    {"GbkUnmappedHighTrail", kGbk, "\xAA\xA1Z", u"\uFFFDZ", 1},
    {"GbkUnmappedFfTrail", kGbk, "\xB0\xFF\xB0\xA1", u"\uFFFD\u554A", 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, ConversionTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConversionLimits, FullLengthTextsConvertWhole) {
  Converted room;
  ConvertedText& out = room.text;
  std::string ascii(255, 'x');
  convertGbk(reinterpret_cast<const uint8_t*>(ascii.data()), ascii.size(), out);
  EXPECT_EQ(unitsOf(out), std::u16string(255, u'x'));

  std::string pairs;
  for (int i = 0; i < 127; ++i) pairs += "\xB0\xA1";
  convertGbk(reinterpret_cast<const uint8_t*>(pairs.data()), pairs.size(), out);
  EXPECT_EQ(unitsOf(out), std::u16string(127, u'\u554A'));

  std::string letters(255, '\xFF');
  convertLetterTable(reinterpret_cast<const uint8_t*>(letters.data()), letters.size(), out);
  EXPECT_EQ(unitsOf(out), std::u16string(255, u'\u1EF4'));

  std::string raw(255, '\x7F');
  convertRaw(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), out);
  EXPECT_EQ(unitsOf(out), std::u16string(127, u'\u7F7F') + u'\u007F');
}

// Random GBK texts: any byte, or mostly ASCII and pairs with now and then a
// byte of any value, so that the whole-text paths, the step paths and the
// exact path all meet texts they take and texts they must hand on.
std::string randomGbkText(testing::Random& r) {
  size_t length = r.chance(50) ? r.below(17) : r.below(256);
  std::string text;
  bool anyByte = r.chance(20);
  while (text.size() < length) {
    uint32_t kind = anyByte ? 0 : r.below(100);
    if (kind < 3) {
      text += static_cast<char>(r.below(256));
    } else if (kind < 45) {
      text += static_cast<char>(0xB0 + r.below(0x48));
      text += static_cast<char>(0xA1 + r.below(0x5E));
    } else if (kind < 60) {
      text += static_cast<char>(0x81 + r.below(0x7F));
      text += static_cast<char>(r.below(256));
    } else {
      text += static_cast<char>(0x20 + r.below(0x5F));
    }
  }
  text.resize(length);
  return text;
}

// The GBK conversion gives the reference's units, count of replacements and
// zero unit, for a text with more bytes after it and for one at the very end
// of its buffer.
TEST(GbkConversion, MatchesReferenceOnRandomTexts) {
  testing::Random r(11);
  std::vector<uint8_t> buffer(600);
  for (int round = 0; round < 200000; ++round) {
    std::string text = randomGbkText(r);
    int wantReplaced = 0;
    std::string want = testing::reference::convert(TextEncoding::kGbk, text, wantReplaced);
    want.append(2, '\0');
    // Some rounds put the text at the end of the buffer, so nothing past it
    // may be read; the others leave random bytes after it.
    size_t at = r.chance(30) ? buffer.size() - text.size() : r.below(300);
    for (uint8_t& b : buffer) b = static_cast<uint8_t>(r.below(256));
    std::memcpy(buffer.data() + at, text.data(), text.size());
    const uint8_t* bytes = buffer.data() + at;
    Converted out;
    int replaced = convertGbk(bytes, text.size(), out.text);
    std::string got(reinterpret_cast<const char*>(out.bytes), 2 * out.text.length + 2);
    if (got != want || replaced != wantReplaced) {
      ::testing::Message bytesOf;
      for (unsigned char c : text) bytesOf << ' ' << static_cast<int>(c);
      ADD_FAILURE() << "text of " << text.size() << " bytes:" << bytesOf;
      return;
    }
  }
}

// Every code point, surrogates included, comes back from its UTF-8 bytes
// and from its UTF-16 units; UTF-8 that is not well formed is refused.
TEST(Utf8, EveryCodePointBothWays) {
  for (uint32_t point = 0; point < 0x110000; ++point) {
    uint8_t bytes[kMaxUtf8Bytes + 1] = {};
    const size_t length = encodeUtf8(point, bytes);
    ASSERT_EQ(length, point < 0x80 ? 1u : point < 0x800 ? 2u : point < 0x10000 ? 3u : 4u) << point;
    uint32_t back = 0xFFFFFFFF;
    ASSERT_EQ(decodeUtf8(bytes, length, back), length) << point;
    ASSERT_EQ(back, point);
    // Cut short, the sequence is refused.
    if (length > 1) {
      ASSERT_EQ(decodeUtf8(bytes, length - 1, back), 0u) << point;
    }
    uint16_t units[2] = {};
    const size_t count = encodeUtf16(point, units);
    size_t used = 0;
    ASSERT_EQ(codePointOf(units[0], count == 2, units[1], used), point);
    ASSERT_EQ(used, count);
  }
  struct Bad {
    std::string bytes;
  };
  for (const Bad& bad :
       {Bad{"\x80"}, Bad{"\xBF"}, Bad{"\xC0\x80"}, Bad{"\xC1\xBF"}, Bad{"\xE0\x80\x80"},
        Bad{"\xE0\x9F\xBF"}, Bad{"\xF0\x8F\xBF\xBF"}, Bad{"\xF4\x90\x80\x80"},
        Bad{"\xF5\x80\x80\x80"}, Bad{"\xFF"}, Bad{"\xE4\x41\x41"}, Bad{"\xC3\xC3"}}) {
    uint32_t point = 7;
    EXPECT_EQ(
        decodeUtf8(reinterpret_cast<const uint8_t*>(bad.bytes.data()), bad.bytes.size(), point), 0u)
        << ::testing::PrintToString(bad.bytes);
    EXPECT_EQ(point, 7u);
  }
  // A lone surrogate is its own code point; one without a next unit too.
  size_t used = 0;
  EXPECT_EQ(codePointOf(0xD800, true, 0x0041, used), 0xD800u);
  EXPECT_EQ(used, 1u);
  EXPECT_EQ(codePointOf(0xDC00, true, 0xDC00, used), 0xDC00u);
  EXPECT_EQ(codePointOf(0xDBFF, false, 0xDFFF, used), 0xDBFFu);
  EXPECT_EQ(used, 1u);
  EXPECT_TRUE(isSurrogate(0xD800) && isSurrogate(0xDFFF));
  EXPECT_FALSE(isSurrogate(0xD7FF) || isSurrogate(0xE000));
}

}  // namespace
}  // namespace songconv
