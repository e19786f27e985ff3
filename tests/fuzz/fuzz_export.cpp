// libFuzzer target: the first input byte picks the language (its low three
// bits), the CSV output (bit 4) with its byte-order mark (bit 5) and reading
// from memory (bit 6), the second the block sizes, the rest is that
// language's list. The list stands at the start of the data (its row with a
// start offset of 0), so that no run spends its time on the megabyte before
// the real offsets; the unit tests cover the offsets. The export, read in
// small blocks that fields and records cross, or straight from the input's
// memory, where records lie whole in the reader's window and the lines
// written in one piece read without bounds checks up to the input's last
// byte, must give exactly what the plain reference exporter gives; every
// line of a UTF-16LE list must be framed whole, with no stray line feed
// unit, and a CSV file must be valid UTF-8 that reads back as one record of
// the list's columns per song. The closing line says how many songs were
// written in one piece. The export runs with this CPU's fastest
// conversion kernel, or the one SONGCONV_KERNEL names.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "reference_export.h"
#include "songlist/export.h"
#include "songlist/language_table.h"
#include "text/kernel.h"

namespace {

using namespace songconv;

struct Source {
  const uint8_t* data;
  size_t size;
  size_t pos;
  static size_t read(void* context, uint8_t* dst, size_t capacity, int&) {
    auto& self = *static_cast<Source*>(context);
    size_t take = std::min(capacity, self.size - self.pos);
    std::copy_n(self.data + self.pos, take, dst);
    self.pos += take;
    return take;
  }
};

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

uint16_t unitAt(const std::string& s, size_t i) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[i]) | static_cast<uint8_t>(s[i + 1]) << 8);
}

// Every line: an opening quote, the empty third column, a closing quote and
// a carriage return, and no line feed unit anywhere; one line per record.
void checkSixColumnFraming(const std::string& out, int64_t songs) {
  check(out.size() >= 2 && out[0] == '\xFF' && out[1] == '\xFE', "byte-order mark");
  check(out.size() % 2 == 0, "whole units");
  int64_t lines = 0;
  size_t lineStart = 2;
  for (size_t i = 2; i < out.size(); i += 2) {
    check(unitAt(out, i) != 0x000A, "no line feed unit");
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
  check(lines == songs, "one line per record");
}

// Whether bytes[i..) begins with one well-formed UTF-8 character; advances i.
bool utf8Character(const std::string& bytes, size_t& i) {
  auto at = [&bytes](size_t k) { return static_cast<uint8_t>(bytes[k]); };
  uint8_t lead = at(i);
  size_t length = lead < 0x80                   ? 1
                  : lead >= 0xC2 && lead < 0xE0 ? 2
                  : lead >= 0xE0 && lead < 0xF0 ? 3
                  : lead >= 0xF0 && lead < 0xF5 ? 4
                                                : 0;
  if (length == 0 || i + length > bytes.size()) return false;
  uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return false;
    point = point << 6 | (at(i + k) & 0x3F);
  }
  static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < kLeast[length] || point > 0x10FFFF || (point >= 0xD800 && point < 0xE000))
    return false;
  i += length;
  return true;
}

// Reads the file as RFC 4180 CSV with every field quoted: each record has
// columns fields and ends with CR LF; the text is valid UTF-8.
void checkCsvFraming(const std::string& out, bool bom, size_t columns, int64_t songs) {
  size_t i = 0;
  if (bom) {
    check(out.compare(0, 3, "\xEF\xBB\xBF") == 0, "UTF-8 byte-order mark");
    i = 3;
  }
  int64_t records = 0;
  while (i < out.size()) {
    for (size_t column = 0; column < columns; ++column) {
      check(out[i] == '"', "field opens with a quote");
      for (++i;;) {
        check(i < out.size(), "field closes");
        if (out[i] == '"') {
          if (i + 1 < out.size() && out[i + 1] == '"') {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        check(utf8Character(out, i), "valid UTF-8");
      }
      const char* after = column + 1 < columns ? "," : "\r\n";
      check(out.compare(i, std::string(after).size(), after) == 0, "separator or CR LF");
      i += std::string(after).size();
    }
    ++records;
  }
  check(records == songs, "one record per song");
}

Kernel kernelToFuzz() {
  Kernel kernel = fastestKernel(detectCpuFeatures());
  const char* name = std::getenv("SONGCONV_KERNEL");
  if (name != nullptr && *name != '\0') {
    check(kernelNamed(name, kernel) && kernelRuns(kernel, detectCpuFeatures()),
          "SONGCONV_KERNEL names a kernel this CPU runs");
  }
  return kernel;
}

void countReplaced(void* context, int64_t, int count) {
  *static_cast<int64_t*>(context) += count;
}

// Songs written, and how many of them in one piece, over the whole run: the
// closing line says whether the fast path was reached.
int64_t songsWritten = 0;
int64_t wholeLinesWritten = 0;

void sayCoverage() {
  std::fprintf(stderr, "fuzz_export: %lld songs written, %lld of them whole lines\n",
               static_cast<long long>(songsWritten), static_cast<long long>(wholeLinesWritten));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  LanguageEntry entry = kLanguageTable[(data[0] & 7) % kLanguageCount];
  entry.startOffset = 0;
  ExportOptions options;
  if (data[0] & 0x10) options.form = OutputForm::kCsv;
  options.byteOrderMark = options.form == OutputForm::kCsv && (data[0] & 0x20) != 0;
  static const Kernel kernel = kernelToFuzz();
  options.kernel = kernel;
  // Small blocks, so that inputs of a few KB cross many of them.
  const size_t readBlock = 1 + data[1] % 64;
  const size_t writeBlock = kMinWriteBlock + (data[1] >> 6) * 97;
  std::string db(reinterpret_cast<const char*>(data + 2), size - 2);
  static const bool registered = std::atexit(sayCoverage) == 0;
  (void)registered;

  // Reused between runs: the blocks are large and the fuzzer runs millions.
  static auto reader = std::make_unique<ByteReader>();
  static auto writer = std::make_unique<ByteWriter>();
  Source source{reinterpret_cast<const uint8_t*>(db.data()), db.size(), 0};
  std::string output;
  int64_t replaced = 0;
  // From memory, the reader's window is the fuzzer's own copy of the input,
  // which ends exactly at its last byte, so that a read past it is caught.
  if (data[0] & 0x40) {
    openMemoryReader(*reader, data + 2, size - 2);
  } else {
    openReader(*reader, ByteSource{&source, Source::read}, readBlock);
  }
  openWriter(*writer, stringSink(output), writeBlock);
  ExportObserver observer;
  observer.context = &replaced;
  observer.replaced = countReplaced;
  ExportResult result = exportSongList(*reader, *writer, entry, options, observer);
  check(flushWriter(*writer), "memory never fails");
  songsWritten += result.songs;
  wholeLinesWritten += result.wholeLines;

  testing::ReferenceResult want = testing::referenceExport(db, entry, options);
  check(result.end == want.end, "same end as the reference");
  check(result.songs == want.songs, "same songs as the reference");
  check(output == want.output, "same bytes as the reference");
  if (want.end == ExportEnd::kCutShort)
    check(result.cutOffset == want.cutOffset, "same cut offset");
  int64_t wantReplaced = 0;
  for (const auto& event : want.replaced) wantReplaced += event.second;
  check(replaced == wantReplaced && result.replaced == wantReplaced, "same replacements");
  const bool sixColumns = entry.form == LineForm::kSixUtf16Columns;
  if (options.form == OutputForm::kCsv) {
    checkCsvFraming(output, options.byteOrderMark, sixColumns ? 6 : 3, result.songs);
  } else if (sixColumns) {
    checkSixColumnFraming(output, result.songs);
  }
  return 0;
}
