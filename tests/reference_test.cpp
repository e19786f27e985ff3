// The export compared with the plain reference exporter on random databases,
// with blocks small enough that fields and records cross the reader's and
// the writer's blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "random_database.h"
#include "reference_export.h"
#include "songlist/export.h"
#include "songlist/language_table.h"
#include "songlist/record_layout.h"

namespace songconv {
namespace {

using testing::Random;
using testing::randomDatabase;
using testing::referenceExport;
using testing::ReferenceResult;

// Hands out the database at most chunk bytes at a time, sometimes fewer, as
// a pipe does.
struct ChunkSource {
  const std::string* data;
  size_t pos = 0;
  Random random{7};

  static size_t read(void* context, uint8_t* dst, size_t capacity, int&) {
    auto& self = *static_cast<ChunkSource*>(context);
    size_t take = std::min(capacity, self.data->size() - self.pos);
    if (take > 1 && self.random.chance(30))
      take = 1 + self.random.below(static_cast<uint32_t>(take));
    std::copy_n(self.data->data() + self.pos, take, dst);
    self.pos += take;
    return take;
  }
};

struct Outcome {
  ExportResult result;
  std::string output;
  std::vector<std::pair<int64_t, int>> replaced;
};

void record(void* context, int64_t song, int count) {
  static_cast<Outcome*>(context)->replaced.emplace_back(song, count);
}

// Exports through a chunked source (readBlock 0: straight from memory).
Outcome exportWith(const std::string& db, const LanguageEntry& entry, size_t readBlock,
                   size_t writeBlock, const ExportOptions& options = {}) {
  auto reader = std::make_unique<ByteReader>();
  auto writer = std::make_unique<ByteWriter>();
  Outcome o;
  ChunkSource source{&db};
  if (readBlock == 0) {
    openMemoryReader(*reader, reinterpret_cast<const uint8_t*>(db.data()), db.size());
  } else {
    openReader(*reader, ByteSource{&source, ChunkSource::read}, readBlock);
  }
  openWriter(*writer, stringSink(o.output), writeBlock);
  ExportObserver observer;
  observer.context = &o;
  observer.replaced = record;
  o.result = exportSongList(*reader, *writer, entry, options, observer);
  EXPECT_TRUE(flushWriter(*writer));
  return o;
}

void expectSame(const Outcome& real, const ReferenceResult& want) {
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
      for (int field = 0; field < 5; ++field) fields.push_back(plainField(r));
      db += encodeRecord(entry, fields, static_cast<char>(r.next()));
    }
    if (r.chance(50)) db += encodeListEnd();
    ReferenceResult want = referenceExport(db, entry);
    for (size_t readBlock : {size_t{0}, size_t{1300}, size_t{4093}, kReadBlock}) {
      SCOPED_TRACE(readBlock);
      expectSame(exportWith(db, entry, readBlock, kWriteBlock), want);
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
