// The export compared with the plain reference exporter on random databases,
// with blocks small enough that fields and records cross the reader's and
// the writer's blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dbmaker.h"
#include "export_support.h"
#include "reference_export.h"
#include "songlist/export.h"
#include "songlist/language_table.h"
#include "songlist/record_layout.h"

namespace songconv {
namespace {

using testing::Exported;
using testing::exportWith;
using testing::Random;
using testing::randomDatabase;
using testing::referenceExport;
using testing::ReferenceResult;

void expectSame(const Exported& real, const ReferenceResult& want) {
  EXPECT_EQ(real.result.end, want.end);
  EXPECT_EQ(real.result.songs, want.songs);
  if (want.end == ExportEnd::kCutShort) {
    EXPECT_EQ(real.result.cutOffset, want.cutOffset);
  }
  EXPECT_EQ(real.output, want.output);
  EXPECT_EQ(real.replaced, want.replaced);
  int64_t replaced = 0;
  for (const auto& event : want.replaced) replaced += event.second;
  EXPECT_EQ(real.result.replaced, replaced);
}

TEST(Reference, RandomDatabasesAcrossBlockEdges) {
  const size_t readBlocks[] = {0, 1, 2, 3, 7, 255, 256, 1000, kReadBlock};
  const size_t writeBlocks[] = {kMinWriteBlock, kMinWriteBlock + 3, 10000, kWriteBlock};
  Random r(1);
  for (int round = 0; round < 400; ++round) {
    const LanguageEntry& entry = kLanguageTable[round % kLanguageCount];
    std::string db = randomDatabase(r, entry, r.below(30));
    ReferenceResult want = referenceExport(db, entry);
    size_t readBlock = readBlocks[r.below(std::size(readBlocks))];
    size_t writeBlock = writeBlocks[r.below(std::size(writeBlocks))];
    SCOPED_TRACE(::testing::Message()
                 << "round " << round << " list " << entry.letter << " read block " << readBlock
                 << " write block " << writeBlock);
    expectSame(exportWith(db, entry, readBlock, writeBlock), want);
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(Reference, RandomDatabasesAsCsv) {
  const size_t readBlocks[] = {0, 1, 3, 256, kReadBlock};
  const size_t writeBlocks[] = {kMinWriteBlock, kMinWriteBlock + 5, kWriteBlock};
  Random r(3);
  for (int round = 0; round < 400; ++round) {
    const LanguageEntry& entry = kLanguageTable[round % kLanguageCount];
    ExportOptions options;
    options.form = OutputForm::kCsv;
    options.byteOrderMark = r.chance(50);
    std::string db = randomDatabase(r, entry, r.below(30));
    ReferenceResult want = referenceExport(db, entry, options);
    size_t readBlock = readBlocks[r.below(std::size(readBlocks))];
    size_t writeBlock = writeBlocks[r.below(std::size(writeBlocks))];
    SCOPED_TRACE(::testing::Message()
                 << "round " << round << " list " << entry.letter << " read block " << readBlock
                 << " write block " << writeBlock);
    expectSame(exportWith(db, entry, readBlock, writeBlock, options), want);
    if (::testing::Test::HasFailure()) return;
  }
}

// A field of text with nothing to clean as a rule: ASCII, GBK pairs (some
// unmapped) and letter-code bytes, now and then a zero byte or a line break,
// of every length up to 255. Most records are then written whole in one
// piece, and some still take the way field by field.
std::string plainField(Random& r) {
  size_t length = r.chance(10) ? r.below(256) : r.below(40);
  std::string bytes;
  while (bytes.size() < length) {
    uint32_t kind = r.below(1000);
    if (kind < 2) {
      bytes += "\n\r"[r.below(3)];
    } else if (kind < 350) {
      bytes += static_cast<char>(0x81 + r.below(0x7F));
      bytes += static_cast<char>(0x40 + r.below(0xC0));
    } else if (kind < 500) {
      bytes += static_cast<char>(0x5E + r.below(0xA2));
    } else {
      bytes += static_cast<char>(0x20 + r.below(0x5F));
    }
  }
  bytes.resize(length);
  return bytes;
}

TEST(Reference, PlainTextListsWrittenWholeLineAtATime) {
  Random r(3);
  for (const LanguageEntry& entry : kLanguageTable) {
    SCOPED_TRACE(entry.letter);
    std::string db(entry.startOffset, '\0');
    for (int record = 0; record < 3000; ++record) {
      std::vector<std::string> fields;
      for (size_t field = 0; field < recordLayout(entry.form).fields; ++field)
        fields.push_back(plainField(r));
      db += encodeRecord(entry, fields, static_cast<char>(r.next()));
    }
    if (r.chance(50)) db += encodeListEnd();
    ReferenceResult want = referenceExport(db, entry);
    for (size_t readBlock : {size_t{0}, size_t{1300}, size_t{4093}, kReadBlock}) {
      SCOPED_TRACE(readBlock);
      Exported got = exportWith(db, entry, readBlock, kWriteBlock);
      expectSame(got, want);
      // From memory, lines of the UTF-16LE lists take the way in one piece:
      // most of them, but in GBK text, where an unmapped pair in any field
      // sends the record the exact way.
      if (readBlock == 0 && entry.form == LineForm::kSixUtf16Columns) {
        bool gbk = entry.encoding == TextEncoding::kGbk;
        EXPECT_GT(got.result.wholeLines, gbk ? 0 : got.result.songs / 2);
      }
    }
  }
}

// Lists of many blocks, cut at the end: the cut record's offset is counted
// across every refill, and the cut falls after the writer has flushed.
TEST(Reference, CutOffsetOfLargeDatabases) {
  Random r(2);
  for (char letter : {'C', 'E', 'J'}) {
    SCOPED_TRACE(letter);
    const LanguageEntry& entry = *findLanguage(letter);
    std::string db;
    ReferenceResult want;
    do {
      db = randomDatabase(r, entry, 12000);
      want = referenceExport(db, entry);
    } while (want.end != ExportEnd::kCutShort ||
             want.cutOffset < entry.startOffset + 2 * kReadBlock);
    for (size_t readBlock : {size_t{0}, size_t{4093}, kReadBlock}) {
      SCOPED_TRACE(readBlock);
      expectSame(exportWith(db, entry, readBlock, kMinWriteBlock), want);
    }
  }
}

}  // namespace
}  // namespace songconv
