// Running the export in the tests: from memory or through a source that
// hands out the database in chunks, into a string, with the observer's
// replacement events kept; and the rows of the workbook's export as text.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbmaker.h"
#include "songlist/export.h"
#include "songlist/language_table.h"
#include "text/kernel.h"

namespace songconv::testing {

// The conversion kernel the library's tests run with: the one that
// SONGCONV_KERNEL names (make test-kernels runs the suites once per kernel),
// or else this CPU's fastest. A name of no kernel, or of one that does not
// run here, fails the test that asks.
inline Kernel kernelUnderTest() {
  Kernel kernel = fastestKernel(detectCpuFeatures());
  const char* name = std::getenv("SONGCONV_KERNEL");
  if (name == nullptr || *name == '\0') return kernel;
  EXPECT_TRUE(kernelNamed(name, kernel)) << "SONGCONV_KERNEL=" << name;
  EXPECT_TRUE(kernelRuns(kernel, detectCpuFeatures())) << "SONGCONV_KERNEL=" << name;
  return kernelRuns(kernel, detectCpuFeatures()) ? kernel : Kernel::kPortable;
}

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

struct Exported {
  ExportResult result;
  std::string output;
  std::vector<std::pair<int64_t, int>> replaced;  // the observer's events
};

inline void onReplaced(void* context, int64_t song, int count) {
  static_cast<Exported*>(context)->replaced.emplace_back(song, count);
}

// Exports the list of entry from db through a chunked source of readBlock
// bytes (0: straight from memory) into a writer of writeBlock bytes, with the
// kernel under test.
inline Exported exportWith(const std::string& db, const LanguageEntry& entry, size_t readBlock,
                           size_t writeBlock, ExportOptions options = {}) {
  options.kernel = kernelUnderTest();
  auto reader = std::make_unique<ByteReader>();
  auto writer = std::make_unique<ByteWriter>();
  Exported e;
  ChunkSource source{&db};
  if (readBlock == 0) {
    openMemoryReader(*reader, reinterpret_cast<const uint8_t*>(db.data()), db.size());
  } else {
    openReader(*reader, ByteSource{&source, ChunkSource::read}, readBlock);
  }
  openWriter(*writer, stringSink(e.output), writeBlock);
  ExportObserver observer;
  observer.context = &e;
  observer.replaced = onReplaced;
  e.result = exportSongList(*reader, *writer, entry, options, observer);
  EXPECT_TRUE(flushWriter(*writer));
  return e;
}

// The rows exportSongRows gives of the list of entry in db, each cell in
// brackets and a row a line; in result how the export ended.
inline std::string bracketedRows(const std::string& db, const LanguageEntry& entry,
                                 ExportResult& result, const ExportOptions& options = {}) {
  auto reader = std::make_unique<ByteReader>();
  openMemoryReader(*reader, reinterpret_cast<const uint8_t*>(db.data()), db.size());
  std::string rows;
  auto put = [](void* context, const std::string_view* cells, size_t count) {
    auto& text = *static_cast<std::string*>(context);
    for (size_t i = 0; i < count; ++i) {
      text += '[';
      text.append(cells[i]);
      text += ']';
    }
    text += "\n";
    return 0;
  };
  result = exportSongRows(*reader, entry, RowSink{&rows, put}, {}, options);
  return rows;
}

}  // namespace songconv::testing
