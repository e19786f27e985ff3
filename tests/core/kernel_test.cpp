// The conversion kernels: the choice by CPU features, the names, and every
// kernel this CPU runs against the portable one, line by line, on record
// bodies whose characters fall across every edge of the vector steps.
#include "text/kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dbmaker.h"
#include "export_support.h"
#include "reference_export.h"
#include "songlist/line_writer.h"
#include "songlist/record_layout.h"
#include "text/kernels/portable_fields.h"
#include "text/tables/gbk_table.h"

namespace songconv {
namespace {

using testing::Random;

// Every feature, as the CPU of every kernel.
CpuFeatures everyFeature() {
  CpuFeatures all = 0;
  for (size_t f = 0; f < kCpuFeatureCount; ++f) all |= featureBit(static_cast<CpuFeature>(f));
  return all;
}

TEST(Kernel, FastestForTheFeatures) {
  // The AVX-512 kernel's needs, by the names Linux gives them.
  std::vector<std::string> names;
  for (size_t f = 0; f < kCpuFeatureCount; ++f) {
    if ((kernelNeeds(Kernel::kAvx512) & featureBit(static_cast<CpuFeature>(f))) != 0)
      names.push_back(cpuFeatureName(static_cast<CpuFeature>(f)));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"bmi1", "bmi2", "avx512f", "avx512bw", "avx512vl",
                                             "avx512vbmi", "avx512_vbmi2"}));
  EXPECT_EQ(kernelNeeds(Kernel::kPortable), 0u);
  EXPECT_EQ(fastestKernel(0), Kernel::kPortable);
  EXPECT_EQ(fastestKernel(everyFeature()),
            SONGCONV_X86_KERNELS ? Kernel::kAvx512 : Kernel::kPortable);
  // A kernel runs with what it needs, and without any one of its needs not.
  for (Kernel kernel : kKernels) {
    SCOPED_TRACE(kernelName(kernel));
    const CpuFeatures needs = kernelNeeds(kernel);
    EXPECT_EQ(kernelRuns(kernel, needs), kernelBuilt(kernel));
    EXPECT_EQ(fastestKernel(needs), kernelBuilt(kernel) ? kernel : Kernel::kPortable);
    EXPECT_TRUE(kernelRuns(Kernel::kPortable, needs));
    for (size_t f = 0; f < kCpuFeatureCount; ++f) {
      const CpuFeatures bit = featureBit(static_cast<CpuFeature>(f));
      if ((needs & bit) == 0) continue;
      SCOPED_TRACE(cpuFeatureName(static_cast<CpuFeature>(f)));
      EXPECT_FALSE(kernelRuns(kernel, needs & ~bit));
      EXPECT_FALSE(kernelRuns(kernel, everyFeature() & ~bit));
      EXPECT_EQ(fastestKernel(needs & ~bit), Kernel::kPortable);
    }
  }
}

// The flags of this machine's CPU as Linux lists them; false where there is
// no /proc/cpuinfo.
bool linuxCpuFlags(std::set<std::string>& flags) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    for (std::string word; words >> word;) flags.insert(word);
    return true;
  }
  return false;
}

// What the system says this CPU has is what detectCpuFeatures finds, feature
// by feature, and every kernel built in whose features the CPU has runs: a
// feature that detection misses or misnames fails here, on a CPU that has it.
TEST(Kernel, KernelsBuiltForThisCpuRun) {
  std::set<std::string> flags;
  if (!linuxCpuFlags(flags)) {
#ifdef __linux__
    FAIL() << "no flags in /proc/cpuinfo";
#else
    GTEST_SKIP() << "the CPU's flags are read from Linux's /proc/cpuinfo";
#endif
  }
  const CpuFeatures detected = detectCpuFeatures();
  for (size_t f = 0; f < kCpuFeatureCount; ++f) {
    const auto feature = static_cast<CpuFeature>(f);
    SCOPED_TRACE(cpuFeatureName(feature));
    const bool listed = flags.count(cpuFeatureName(feature)) != 0;
    EXPECT_EQ((detected & featureBit(feature)) != 0, SONGCONV_X86_KERNELS && listed);
  }
  for (Kernel kernel : kKernels) {
    SCOPED_TRACE(kernelName(kernel));
    bool hasAll = true;
    for (size_t f = 0; f < kCpuFeatureCount; ++f) {
      const auto feature = static_cast<CpuFeature>(f);
      if ((kernelNeeds(kernel) & featureBit(feature)) != 0)
        hasAll = hasAll && flags.count(cpuFeatureName(feature)) != 0;
    }
    if (kernelBuilt(kernel) && hasAll) {
      EXPECT_TRUE(kernelRuns(kernel, detected));
    }
  }
}

TEST(Kernel, Names) {
  for (Kernel kernel : kKernels) {
    Kernel named = Kernel::kPortable;
    EXPECT_TRUE(kernelNamed(kernelName(kernel), named)) << kernelName(kernel);
    EXPECT_EQ(named, kernel);
  }
  EXPECT_STREQ(kernelName(Kernel::kPortable), "portable");
  EXPECT_STREQ(kernelName(Kernel::kAvx512), "avx512");
  Kernel unchanged = Kernel::kAvx512;
  for (const char* name : {"", "AVX512", "sse2", "avx2", "avx512 ", "avx", "scalar"}) {
    EXPECT_FALSE(kernelNamed(name, unchanged)) << name;
    EXPECT_EQ(unchanged, Kernel::kAvx512);
  }
}

// A GBK character that the table maps: a GB2312 ideograph, or one of the
// extension whose trail byte is ASCII.
void appendMappedPair(Random& r, std::string& s) {
  for (;;) {
    uint8_t lead = static_cast<uint8_t>(r.chance(70) ? 0xB0 + r.below(0x27) : 0x81 + r.below(0x20));
    uint8_t trail =
        static_cast<uint8_t>(r.chance(70) ? 0xA1 + r.below(0x5E) : 0x40 + r.below(0x3F));
    if (kGbkTable[gbkIndex(lead, trail)] == 0) continue;
    s += static_cast<char>(lead);
    s += static_cast<char>(trail);
    return;
  }
}

// Field lengths at and around the edges of 16, 32 and 64 bytes.
size_t fieldLength(Random& r) {
  static const size_t kEdges[] = {0,  1,  2,  3,  15, 16, 17,  30,  31,  32,  33,  34,
                                  62, 63, 64, 65, 66, 96, 127, 128, 129, 253, 254, 255};
  return r.chance(50) ? kEdges[r.below(std::size(kEdges))] : r.below(r.chance(80) ? 40 : 256);
}

// A field of mostly mapped text, so that most records are written whole:
// runs of GBK characters and of ASCII, letter-code bytes, and now and then
// a byte that needs the exact rules or cleaning (an unmapped pair, a lone
// lead, a control byte, a zero byte, a line break).
std::string kernelField(Random& r, bool plain) {
  size_t length = fieldLength(r);
  std::string s;
  while (s.size() < length) {
    size_t run = 1 + r.below(8);
    uint32_t kind = r.below(100);
    for (size_t i = 0; i < run && s.size() < length; ++i) {
      if (kind < 45 && plain && s.size() + 1 == length) {
        s += 'a';  // plain text cuts no pair
      } else if (kind < 45) {
        appendMappedPair(r, s);
      } else if (kind < 80) {
        s += static_cast<char>(0x20 + r.below(0x5F));
      } else if (kind < 95) {
        s += plain ? static_cast<char>('0' + r.below(10)) : static_cast<char>(0x80 + r.below(0x80));
      } else if (!plain) {
        s += "\x00\n\r\x7F\x1F\x80\xFF"[r.below(7)];
      } else {
        s += static_cast<char>('0' + r.below(10));
      }
    }
  }
  s.resize(length);
  return s;
}

// One record body in a buffer with kBodySlack readable bytes after the
// longest body, those past the body filled with filler.
struct Body {
  std::vector<uint8_t> bytes;
  size_t size;
};

Body bodyOf(LineForm form, const std::vector<std::string>& fields, uint8_t filler) {
  std::string record = encodeRecord(0x01, form, fields);
  Body body{std::vector<uint8_t>(kMaxRecordBytes + kBodySlack, filler),
            record.size() - kRecordHeadBytes};
  std::memcpy(body.bytes.data(), record.data() + kRecordHeadBytes, body.size);
  return body;
}

struct Line {
  bool written;
  WholeLine result;
  std::string bytes;
};

Line lineOf(Kernel kernel, const LineFrame& frame, TextEncoding encoding, const Body& body,
            uint8_t filler) {
  std::vector<uint8_t> room(Utf16ColumnsWriter::kMaxLineBytes + kLineSlack, filler);
  Line line{};
  line.written =
      convertWholeLine(kernel, frame, encoding, body.bytes.data(), room.data(), line.result);
  if (line.written) {
    EXPECT_LE(line.result.lineBytes, room.size() - kLineSlack);
    line.bytes.assign(reinterpret_cast<const char*>(room.data()), line.result.lineBytes);
  }
  return line;
}

// Each kernel against the portable one on the same record, with other
// bytes past the body and in the line's room: the same answer, and for a
// line written the same bytes, body length and replacements.
void expectSameAsPortable(Kernel kernel, const LineFrame& frame, LineForm form,
                          TextEncoding encoding, const std::vector<std::string>& fields) {
  Line want = lineOf(Kernel::kPortable, frame, encoding, bodyOf(form, fields, 0x00), 0x00);
  Body body = bodyOf(form, fields, 0xA1);
  Line got = lineOf(kernel, frame, encoding, body, 0xEE);
  ASSERT_EQ(got.written, want.written);
  if (!want.written) return;
  EXPECT_EQ(got.result.bodyBytes, body.size);
  EXPECT_EQ(got.result.bodyBytes, want.result.bodyBytes);
  EXPECT_EQ(got.result.replaced, want.result.replaced);
  EXPECT_EQ(got.bytes, want.bytes);
}

struct EncodingCase {
  TextEncoding encoding;
  const LineFrame& frame;
  LineForm form;
};

const EncodingCase kEncodings[] = {
    {TextEncoding::kGbk, Utf16ColumnsWriter::kFrame, LineForm::kSixUtf16Columns},
    {TextEncoding::kLetterCode, Utf16ColumnsWriter::kFrame, LineForm::kSixUtf16Columns},
    {TextEncoding::kRaw, Utf16ColumnsWriter::kFrame, LineForm::kSixUtf16Columns},
    {TextEncoding::kEightBit, EightBitColumnsWriter::kFrame, LineForm::kThreeEightBitColumns},
};

std::vector<Kernel> kernelsOfThisCpu() {
  std::vector<Kernel> kernels;
  for (Kernel kernel : kKernels) {
    if (kernelRuns(kernel, detectCpuFeatures())) kernels.push_back(kernel);
  }
  return kernels;
}

constexpr int kRandomLines = 6000;

std::vector<std::string> randomFields(Random& r, const LineFrame& frame) {
  bool plain = r.chance(70);
  std::vector<std::string> fields;
  for (size_t f = 0; f < frame.fields; ++f) fields.push_back(kernelField(r, plain));
  return fields;
}

TEST(Kernel, RandomLinesAsThePortableOne) {
  for (Kernel kernel : kernelsOfThisCpu()) {
    for (const EncodingCase& c : kEncodings) {
      SCOPED_TRACE(::testing::Message()
                   << kernelName(kernel) << " encoding " << static_cast<int>(c.encoding));
      Random r(11);
      for (int round = 0; round < kRandomLines; ++round) {
        expectSameAsPortable(kernel, c.frame, c.form, c.encoding, randomFields(r, c.frame));
        if (::testing::Test::HasFailure()) {
          ADD_FAILURE() << "round " << round;
          return;
        }
      }
    }
  }
}

// The lines above take both ways often; 8-bit text is always written whole.
TEST(Kernel, RandomLinesTakeBothWays) {
  for (const EncodingCase& c : kEncodings) {
    SCOPED_TRACE(static_cast<int>(c.encoding));
    Random r(11);
    int written = 0;
    for (int round = 0; round < kRandomLines; ++round) {
      Body body = bodyOf(c.form, randomFields(r, c.frame), 0);
      written += lineOf(Kernel::kPortable, c.frame, c.encoding, body, 0).written;
    }
    if (c.encoding == TextEncoding::kEightBit) {
      EXPECT_EQ(written, kRandomLines);
    } else {
      EXPECT_GT(written, kRandomLines / 5);
      EXPECT_LT(written, kRandomLines * 9 / 10);
    }
  }
}

// Records of short fields whose bodies take exactly 63, 64, 65 bytes, with
// a character across each 32-byte edge, and every way of ending a field.
TEST(Kernel, GbkRecordsAtTheEdgesOfOneStep) {
  const std::string pair = "\xB0\xA1";   // U+554A
  const std::string ascii = "\x81\x40";  // an extension pair, trail 0x40
  std::vector<std::vector<std::string>> records;
  for (size_t bodySize : {size_t{62}, size_t{63}, size_t{64}, size_t{65}, size_t{66}}) {
    for (size_t lead = 0; lead < 40; ++lead) {
      // The first field: lead ASCII bytes, then pairs; the rest fill up to
      // bodySize with a field of pairs and ASCII.
      std::string first(lead, 'a');
      while (first.size() < 36) first += (first.size() % 4 == 0 ? ascii : pair);
      std::string rest;
      size_t restLength = bodySize - 5 - first.size();
      while (rest.size() < restLength) rest += (rest.size() % 3 == 0 ? "z" : pair);
      rest.resize(restLength);  // may end in a lone lead
      records.push_back({first, rest, "", "1", ""});
      records.push_back({"", "", rest, first, ""});
      records.push_back({rest, first, "", "", ""});
    }
  }
  records.push_back({"", "", "", "", ""});
  records.push_back({std::string(59, 'x'), "", "", "", ""});
  records.push_back({std::string(60, 'x'), "", "", "", ""});
  records.push_back({std::string(58, 'x') + "\xB0", "", "", "", "a"});
  records.push_back({"a\xB0", "\xA1", "", "", ""});  // a lead before a field's end
  records.push_back({"\xFF\xFF", "", "", "", ""});   // a pair of no unit
  records.push_back({"\x81\x0A", "", "", "", ""});   // a line feed as trail
  for (Kernel kernel : kernelsOfThisCpu()) {
    SCOPED_TRACE(kernelName(kernel));
    for (const auto& fields : records) {
      expectSameAsPortable(kernel, Utf16ColumnsWriter::kFrame, LineForm::kSixUtf16Columns,
                           TextEncoding::kGbk, fields);
      if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << fields[0] << "|" << fields[1] << "|" << fields[2];
        return;
      }
    }
  }
}

// The portable kernel's letter-code field against the table's conversion,
// byte by byte: every byte value at every place of texts of 0 to 40 bytes
// (the edges of five steps), among letters that map to themselves and ones
// that do not, with bytes to clean and ones of no unit past the text: the
// same units and replacements, and a refusal exactly where a byte of the
// text has to be cleaned.
TEST(Kernel, LetterFieldsAsTheTable) {
  const std::string letters = "a\xE1 B\x9F~\xFF\x7B\x60";
  for (size_t length = 0; length <= 40; ++length) {
    for (size_t place = 0; place < std::max<size_t>(length, 1); ++place) {
      for (int value = 0; value < 256; ++value) {
        std::vector<uint8_t> text(length + kBodySlack, (place + value) % 2 ? 0x00 : 0x5F);
        for (size_t i = 0; i < length; ++i) text[i] = static_cast<uint8_t>(letters[i % 9]);
        if (length > 0) text[place] = static_cast<uint8_t>(value);
        std::vector<uint8_t> want(kConvertedTextBytes);
        ConvertedText units{want.data(), 0};
        const int wantReplaced = convertLetterTable(text.data(), length, units);
        const bool clean = std::none_of(text.begin(), text.begin() + length, [](uint8_t b) {
          return b == 0x00 || b == 0x0A || b == 0x0D;
        });
        std::vector<uint8_t> got(kConvertedTextBytes + kLineSlack, 0xEE);
        uint8_t* at = got.data();
        int replaced = 1;  // added to, as a line's count
        portable::LetterField field;
        const bool written = field.put(text.data(), length, at, replaced);
        SCOPED_TRACE(::testing::Message()
                     << "length " << length << " place " << place << " byte " << value);
        ASSERT_EQ(written, clean);
        if (!written) continue;
        ASSERT_EQ(at - got.data(), static_cast<ptrdiff_t>(2 * length));
        ASSERT_EQ(replaced, 1 + wantReplaced);
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + 2 * length, want.begin()));
      }
    }
  }
}

// Whole lists of such records through the export with the kernel under test,
// against the reference exporter, the blocks small enough that records
// cross them.
TEST(Kernel, ListsAsTheReference) {
  Random r(5);
  for (const LanguageEntry& entry : kLanguageTable) {
    SCOPED_TRACE(entry.letter);
    std::string db(entry.startOffset, '\0');
    for (int record = 0; record < 2000; ++record) {
      bool plain = r.chance(80);
      std::vector<std::string> fields;
      for (size_t f = 0; f < recordLayout(entry.form).fields; ++f)
        fields.push_back(kernelField(r, plain));
      db += encodeRecord(entry, fields, static_cast<char>(r.next()));
    }
    db += encodeListEnd();
    testing::ReferenceResult want = testing::referenceExport(db, entry);
    for (size_t readBlock : {size_t{0}, size_t{777}, kReadBlock}) {
      SCOPED_TRACE(readBlock);
      testing::Exported got = testing::exportWith(db, entry, readBlock, kMinWriteBlock + 11);
      EXPECT_EQ(got.result.end, want.end);
      EXPECT_EQ(got.result.songs, want.songs);
      EXPECT_EQ(got.output, want.output);
      EXPECT_EQ(got.replaced, want.replaced);
    }
  }
}

}  // namespace
}  // namespace songconv
