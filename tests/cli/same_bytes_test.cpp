// Every conversion kernel this CPU runs, with the output written by the
// converting thread alone and by the writer thread, gives the bytes, the
// messages and the status of the portable kernel on one thread, whose
// output is also the reference exporter's: on every two-byte value in the
// places of a field where the kernels' steps differ, on random and cut
// databases, and under faults (writes taken in part, a disk full in the
// middle of the list, a device that takes nothing). Linux only: the faults
// come from the preloaded shim.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "cli_support.h"
#include "dbmaker.h"
#include "reference_export.h"
#include "songlist/language_table.h"
#include "songlist/record_layout.h"
#include "text/kernel.h"

namespace songconv {
namespace {

using testing::Cli;
using testing::readFile;
using testing::RunResult;
using testing::writeFile;

// Variables set for the runs of one scope, and taken away after.
class Variables {
 public:
  explicit Variables(std::vector<std::pair<std::string, std::string>> vars)
      : vars_(std::move(vars)) {
    for (const auto& [name, value] : vars_) setenv(name.c_str(), value.c_str(), 1);
  }
  ~Variables() {
    for (const auto& var : vars_) unsetenv(var.first.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::string>> vars_;
};

// A C list of one record per two-byte value from 0x80 00 to 0xFF FF, the
// value in five places: alone, between ASCII bytes, across the edge of
// sixteen bytes after ASCII, as the last pair of sixteen bytes of pairs, and
// after pairs and ASCII; and a V list of every byte in the same places.
// For GBK, each lead byte also ends a field in the same places, alone.
std::string everyPairDatabase(const LanguageEntry& entry) {
  std::string db(entry.startOffset, '\0');
  const std::string pairs = "\xB0\xA1\xB0\xA2\xB0\xA3\xB0\xA4\xB0\xA5\xB0\xA6\xB0\xA7";
  auto inPlaces = [&](const std::string& value, const std::string& after) {
    return encodeRecord(entry, {value, "a" + value + after, std::string(15, 'x') + value + after,
                                pairs + value, "\xC4\xE3z" + value});
  };
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    for (int trail = 0; trail <= 0xFF; ++trail) {
      std::string value{static_cast<char>(lead), static_cast<char>(trail)};
      if (entry.encoding != TextEncoding::kGbk) value.resize(1);
      db += inPlaces(value, "b");
      if (entry.encoding != TextEncoding::kGbk) break;
    }
    if (entry.encoding == TextEncoding::kGbk)
      db += inPlaces(std::string(1, static_cast<char>(lead)), "");
  }
  return db + encodeListEnd();
}

// A V list of fields at and around the edges of the letter-code steps, of
// 1 to 255 bytes of letters that map to themselves and ones that do not,
// each byte value as the last byte of the title and inside the artist; the
// bytes that are replaced (0x5F, 0x8E) and the ones to clean among them.
std::string letterStepsDatabase(const LanguageEntry& entry) {
  std::string db(entry.startOffset, '\0');
  const std::string letters = "a\xE1 B\x9F~\xFF\x7Bq\x60";
  for (size_t length : {1, 7, 8, 9, 15, 16, 17, 23, 24, 25, 32, 33, 64, 65, 254, 255}) {
    std::string text;
    while (text.size() < length) text += letters[text.size() % letters.size()];
    for (int value = 0; value < 256; ++value) {
      std::string title = text, artist = text;
      title.back() = static_cast<char>(value);
      artist[length / 2] = static_cast<char>(value);
      db += encodeRecord(entry,
                         {title, artist, text.substr(0, length % 9), "", text.substr(length / 3)});
    }
  }
  return db + encodeListEnd();
}

struct Case {
  std::string name;
  std::string db;
  char letter;
  std::vector<std::pair<std::string, std::string>> fault;  // the shim's variables
  std::string out;  // the output's name in the test directory, or a path
  int status = -1;  // the status of every run, -1 for a random database's
};

std::vector<Case> cases() {
  std::vector<Case> all;
  const LanguageEntry& c = *findLanguage('C');
  const LanguageEntry& v = *findLanguage('V');
  const std::string pairs = everyPairDatabase(c);
  all.push_back({"every pair", pairs, 'C', {}, "out", 0});
  all.push_back({"every byte", everyPairDatabase(v), 'V', {}, "out", 0});
  all.push_back({"letter steps", letterStepsDatabase(v), 'V', {}, "out", 0});
  for (const LanguageEntry& entry : kLanguageTable) {
    for (uint64_t seed = 1; seed <= 3; ++seed) {
      testing::Random r(seed * 977 + entry.letter);
      // Lists of a few records and of many blocks; cut ones among them.
      const size_t records = seed == 3 ? 4000 : r.below(60);
      all.push_back({std::string("random ") + entry.letter + std::to_string(seed),
                     testing::randomDatabase(r, entry, records),
                     entry.letter,
                     {},
                     "out"});
    }
  }
  // The sanitizers' runtime wants to come first; a preloaded library does.
  const std::vector<std::pair<std::string, std::string>> shim = {
      {"LD_PRELOAD", SONGCONV_FAULT_SHIM}, {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
  auto with = [&shim](std::pair<std::string, std::string> fault) {
    auto vars = shim;
    vars.push_back(std::move(fault));
    return vars;
  };
  all.push_back({"short writes", pairs, 'C', with({"SONGCONV_SHORT_WRITES", "1"}), "out", 0});
  all.push_back({"full mid-list", pairs, 'C', with({"SONGCONV_FULL_AFTER", "700000"}), "out", 1});
  all.push_back({"full at once", pairs, 'C', with({"SONGCONV_FULL_AFTER", "0"}), "out", 1});
  all.push_back({"device full", pairs, 'C', {}, "/dev/full", 1});
  return all;
}

// The messages of two runs whose writing failed: the same, but that one may
// say fewer or more "Character replaced" lines at their end, of songs
// converted before the failure was known but not written.
void expectSameButLateReplacements(const std::string& got, const std::string& want) {
  auto split = [](const std::string& text, std::vector<std::string>& replacements) {
    std::string others;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      end = end == std::string::npos ? text.size() : end + 1;
      const std::string line = text.substr(at, end - at);
      if (line.find(" Character replaced\n") != std::string::npos) {
        replacements.push_back(line);
      } else {
        others += line;
      }
      at = end;
    }
    return others;
  };
  std::vector<std::string> gotLines, wantLines;
  EXPECT_EQ(split(got, gotLines), split(want, wantLines));
  const size_t common = std::min(gotLines.size(), wantLines.size());
  EXPECT_TRUE(std::equal(gotLines.begin(), gotLines.begin() + common, wantLines.begin()));
  // The run stops at the failure, within the writer's pool of blocks.
  EXPECT_GT(common + 1, wantLines.size() / 2);
}

class SameBytes : public Cli {};

TEST_F(SameBytes, EveryKernelAndThreadCountAsThePortableKernelAlone) {
  std::vector<std::string> kernels;
  for (Kernel kernel : kKernels) {
    if (kernelRuns(kernel, detectCpuFeatures())) kernels.push_back(kernelName(kernel));
  }
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    writeFile(path("db"), c.db);
    const std::string out = c.out[0] == '/' ? c.out : path(c.out).string();
    const std::vector<std::string> args = {path("db"), out, std::string(1, c.letter)};
    auto runWith = [&](const std::string& kernel, const char* threads, std::string& written) {
      if (c.out[0] != '/') writeFile(out, "the old list");
      Variables vars({{"SONGCONV_KERNEL", kernel}, {"SONGCONV_THREADS", threads}});
      Variables fault(c.fault);
      RunResult r = run(args);
      written = c.out[0] != '/' ? readFile(out) : "";
      return r;
    };
    std::string want;
    const RunResult first = runWith("portable", "1", want);
    testing::ReferenceResult reference = testing::referenceExport(c.db, *findLanguage(c.letter));
    if (c.status != -1) {
      EXPECT_EQ(first.status, c.status) << first.err;
    }
    // A list written (cut short or not) is the reference's; a failed one
    // leaves the old file.
    if (c.out[0] != '/') {
      EXPECT_EQ(want, first.status == 0 || c.fault.empty() ? reference.output : "the old list");
    }
    for (const std::string& kernel : kernels) {
      for (const char* threads : {"1", "2"}) {
        SCOPED_TRACE(kernel + " kernel, threads " + threads);
        std::string got;
        const RunResult r = runWith(kernel, threads, got);
        EXPECT_EQ(r.status, first.status);
        if ((c.status == 1 && !c.fault.empty()) || c.out[0] == '/') {
          expectSameButLateReplacements(r.err, first.err);
        } else {
          EXPECT_EQ(r.err, first.err);
        }
        EXPECT_EQ(r.out, first.out);
        EXPECT_TRUE(got == want) << "the output differs";
      }
    }
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace songconv
