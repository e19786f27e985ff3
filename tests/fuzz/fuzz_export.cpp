// libFuzzer target: the first input byte picks the language, the rest is
// that language's list, placed at its offset in an in-memory database. The
// export must not crash, must frame every five-field line fully, and must
// write nothing for a record the data ends inside.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/language_table.h"
#include "songlist/export.h"

namespace {

using namespace songconv;

struct Export {
  ExportEnd end;
  std::string output;
  int recordCount;
  uint64_t cutRecordOffset;
};

Export runExport(const uint8_t* db, size_t size, const LanguageEntry& entry) {
  // Reused between runs: the blocks are large and the fuzzer runs millions.
  static FILE* devNull = std::fopen("/dev/null", "w");
  static auto reader = std::make_unique<ByteReader>();
  static auto writer = std::make_unique<ByteWriter>();
  static auto state = std::make_unique<ExportState>();
  state->recordCount = 0;
  state->messages = devNull;
  Export result{};
  openMemoryReader(*reader, db, size);
  openStringWriter(*writer, result.output);
  seekReader(*reader, entry.startOffset);
  result.end = exportSongList(*reader, *writer, entry, *state);
  flushWriter(*writer);
  result.recordCount = state->recordCount;
  result.cutRecordOffset = state->cutRecordOffset;
  return result;
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

uint16_t unitAt(const std::string& s, size_t i) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[i]) | static_cast<uint8_t>(s[i + 1]) << 8);
}

// Every line: an opening quote, the empty third column somewhere, a closing
// quote and carriage return; one line per record.
void checkFiveFieldFraming(const Export& e) {
  const std::string& out = e.output;
  check(out.size() >= 2 && out[0] == '\xFF' && out[1] == '\xFE', "byte-order mark");
  check(out.size() % 2 == 0, "whole units");
  int lines = 0;
  size_t lineStart = 2;
  for (size_t i = 2; i < out.size(); i += 2) {
    if (unitAt(out, i) != 0x000D) continue;
    check(i - lineStart >= 2 * 17, "line holds all framing units");
    check(unitAt(out, lineStart) == '"', "line opens with a quote");
    check(unitAt(out, i - 2) == '"', "line closes with a quote");
    std::u16string line;
    for (size_t j = lineStart; j < i; j += 2) line += static_cast<char16_t>(unitAt(out, j));
    check(line.find(u"\",\"\",\"") != std::u16string::npos, "empty third column");
    ++lines;
    lineStart = i + 2;
  }
  check(lineStart == out.size(), "output ends with a whole line");
  check(lines == e.recordCount, "one line per record");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const LanguageEntry& entry = kLanguageTable[data[0] % kLanguageCount];
  // Zeros up to the furthest list offset, then the list; nothing before the
  // offset is read, so the zeros are never rewritten.
  constexpr size_t kMaxInput = 1 << 20;
  static std::vector<uint8_t> db(0x11EB87 + kMaxInput, 0);
  if (size - 1 > kMaxInput) return 0;
  std::copy(data + 1, data + size, db.begin() + entry.startOffset);
  size_t dbSize = entry.startOffset + size - 1;

  Export e = runExport(db.data(), dbSize, entry);
  check(e.end == ExportEnd::kComplete || e.end == ExportEnd::kCutShort, "memory never fails");
  if (entry.tag != kThreeFieldTag) checkFiveFieldFraming(e);
  if (entry.tag == kThreeFieldTag) check(e.output.size() <= e.recordCount * 774u, "line sizes");

  // Data that ends inside a record: the same output as data that stops just
  // before that record, so no byte from past the end was written.
  if (e.end == ExportEnd::kCutShort) {
    check(e.cutRecordOffset >= entry.startOffset && e.cutRecordOffset < dbSize, "cut offset");
    Export whole = runExport(db.data(), e.cutRecordOffset, entry);
    check(whole.end == ExportEnd::kComplete, "prefix ends normally");
    check(whole.output == e.output, "prefix gives the same output");
    check(whole.recordCount == e.recordCount, "prefix gives the same count");
  }
  return 0;
}
