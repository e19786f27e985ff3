// Times the export of one list in memory, with nothing read or written by
// the system, once per conversion kernel this CPU runs, in paired rounds:
// what each kernel gains over the portable one.
//
//   kernel_bench DB LETTER [ROUNDS]
// prints, per kernel, "kernel NAME: MEDIAN ms, ratio to portable RATIO".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "songlist/export.h"
#include "songlist/language_table.h"
#include "text/byte_stream.h"
#include "text/kernel.h"
#include "tool_args.h"

namespace {

using namespace songconv;

int discard(void*, const uint8_t*, size_t) {
  return 0;
}

// Reopens the caller's reader and writer over db on each call, so one pair serves every kernel and
// round. The clock covers the opening and the final flush as well as the conversion.
double exportMs(const std::string& db, const LanguageEntry& entry, Kernel kernel,
                ByteReader& reader, ByteWriter& writer) {
  auto start = std::chrono::steady_clock::now();
  openMemoryReader(reader, reinterpret_cast<const uint8_t*>(db.data()), db.size());
  openWriter(writer, ByteSink{nullptr, discard});
  ExportOptions options;
  options.kernel = kernel;
  ExportResult result = exportSongList(reader, writer, entry, options);
  // Flushed before the clock stops, so that output still held in the writer counts towards the
  // time.
  flushWriter(writer);
  auto end = std::chrono::steady_clock::now();
  // An export that stops early did less work and its time would not compare, so the whole run ends
  // here with status 1 and no figures.
  if (result.end != ExportEnd::kComplete) std::exit(1);
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// Takes a copy, so sorting leaves the caller's rounds in order. An even count averages the middle
// two: 1, 2, 4, 9 gives 3. The values must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace songconv::tools;
  ToolArgs args{argc, argv, "kernel_bench", "usage: kernel_bench DB LETTER [ROUNDS]",
                "Times the export of the list LETTER of DB in memory once per conversion\n"
                "kernel this CPU runs, in ROUNDS paired rounds (default 9), and prints each\n"
                "kernel's median and its ratio to the portable kernel.\n"};
  while (const char* option = nextOption(args)) unknownOption(args, option);
  std::vector<const char*> given = operands(args, 2, 3);
  const LanguageEntry* entry = given[1][1] == '\0' ? findLanguage(given[1][0]) : nullptr;
  if (entry == nullptr) refuseUsage(args, std::string("\"") + given[1] + "\" is no list letter");
  // At least one round, since median needs a value.
  int rounds =
      given.size() > 2 ? static_cast<int>(numberArgument(args, "ROUNDS", given[2], 1, 1000)) : 9;
  std::ifstream in(given[0], std::ios::binary);
  std::string db((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && in.fail()) {
    std::perror(given[0]);
    return 1;
  }
  auto reader = std::make_unique<ByteReader>();
  auto writer = std::make_unique<ByteWriter>();
  CpuFeatures features = detectCpuFeatures();
  std::vector<Kernel> kernels;
  // Keeps the order of kKernels; the first kernel kept becomes the base of the ratios.
  for (Kernel kernel : kKernels) {
    if (kernelRuns(kernel, features)) kernels.push_back(kernel);
  }
  std::vector<std::vector<double>> times(kernels.size()), ratios(kernels.size());
  for (Kernel kernel : kernels) exportMs(db, *entry, kernel, *reader, *writer);  // warm up
  // Kernels take turns within a round, so a slow spell of the machine tends to touch both sides of
  // a ratio.
  for (int round = 0; round < rounds; ++round) {
    double portable = 0;
    for (size_t k = 0; k < kernels.size(); ++k) {
      double ms = exportMs(db, *entry, kernels[k], *reader, *writer);
      // Set before the division below, so the first kernel's ratio is 1; after a base of 20 ms, 8
      // ms gives 0.4.
      if (k == 0) portable = ms;
      times[k].push_back(ms);
      ratios[k].push_back(ms / portable);
    }
  }
  for (size_t k = 0; k < kernels.size(); ++k) {
    // The median of the rounds' ratios, not the ratio of the medians: 10, 20, 30 ms against 5, 20,
    // 12 ms prints 0.500, not 0.600.
    std::printf("kernel %s: %.1f ms, ratio to portable %.3f\n", kernelName(kernels[k]),
                median(times[k]), median(ratios[k]));
  }
  return 0;
}
