// A fixture that runs the songconv binary in a scratch directory, and what
// the end-to-end tests share. How a run is started, waited for and captured
// is the platform's: cli_platform.h, which CMake takes from tests/posix or
// tests/win32 as it takes the product's platform layer.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "songlist/language_table.h"
#include "test_support.h"

namespace songconv::testing {

namespace fs = std::filesystem;

// Every list's letter, in the table's order.
inline std::string tableLetters() {
  std::string letters;
  for (const LanguageEntry& entry : kLanguageTable) letters += entry.letter;
  return letters;
}

// The usage line: the letters in the table's order, parted by "|".
inline std::string usageOf(const std::string& letters) {
  std::string line = "Usage: songconv <in file> <out file> ";
  for (char letter : letters) {
    if (line.back() != ' ') line += '|';
    line += letter;
  }
  return line;
}
inline const std::string kUsage = usageOf(tableLetters()) + "\n";

// A J record and the list the program writes of it, and the J list's first
// message line.
inline const std::string kJRecord = fiveFieldRecord(4, {"ab", "", "", "", ""});
inline const std::string kJList = kBom + fiveFieldLine({u"\u6261", u"", u"", u"", u""});
inline const std::string kProgressJ = "0 songs (J), read from 0x000000\n";

// The message of a database db that ends inside song, whose record starts
// at offset.
inline std::string cutShortLine(const std::string& db, int64_t song, uint64_t offset) {
  return "songconv: " + db + ": database ends inside song " + std::to_string(song) +
         ", whose record starts at byte offset " + std::to_string(offset) + "\n";
}

struct RunResult {
  int status;
  std::string out;
  std::string err;
};

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace songconv::testing

// CliPlatform: the scratch directory (dir_, path), start and finish; and
// the platform's TestPath, Process, UserId, pathText and textPath.
#include "cli_platform.h"

namespace songconv::testing {

class Cli : public CliPlatform {
 protected:
  // Runs the binary with args (argv[0] is "songconv"), output captured.
  RunResult run(const std::vector<std::string>& args) { return finish(start(args)); }

  // Waits up to five seconds for a named temporary file (".songconv-" and
  // six letters or digits, beside the output) to be written to; whether it
  // was.
  bool temporaryFileIsWritten() const {
    for (int i = 0; i < 500; ++i) {
      for (const auto& e : fs::directory_iterator(dir_)) {
        std::string name = pathText(e.path().filename());
        std::error_code ignored;
        if (name.rfind(".songconv-", 0) == 0 && fs::file_size(e.path(), ignored) > 0) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Names in the test directory other than the given ones.
  std::vector<std::string> strayFiles(const std::vector<std::string>& expected) const {
    std::vector<std::string> stray;
    for (const auto& e : fs::directory_iterator(dir_)) {
      std::string name = pathText(e.path().filename());
      if (std::find(expected.begin(), expected.end(), name) == expected.end())
        stray.push_back(name);
    }
    return stray;
  }
};

}  // namespace songconv::testing
