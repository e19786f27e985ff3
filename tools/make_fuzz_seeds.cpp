// Writes a seed corpus for the export fuzzer into the directory given: for
// each language, a short list of records in the input form the fuzzer reads
// (one byte choosing the language, then the list).
#include <cstdio>
#include <fstream>
#include <string>

#include "app/language_table.h"
#include "test_support.h"

int main(int argc, char** argv) {
  using namespace songconv;
  using namespace songconv::testing;
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds DIR\n");
    return 2;
  }
  for (size_t i = 0; i < kLanguageCount; ++i) {
    const LanguageEntry& entry = kLanguageTable[i];
    std::string list;
    if (entry.tag == kThreeFieldTag) {
      list = threeFieldRecord("Title", "Art\nist", "1") + threeFieldRecord("", "\"", "22");
    } else {
      list = fiveFieldRecord(entry.tag, {"\xB0\xA1 Ti\ntle", "\x5F\x8E", "", "x\0y", "\x81\x40"}) +
             fiveFieldRecord(entry.tag, {std::string(255, 'a'), "\xFF\x20", "\xB0\x7F", "", "e"});
    }
    list += listEnd();
    std::string path = std::string(argv[1]) + "/seed-" + entry.letter;
    std::ofstream out(path, std::ios::binary);
    out << static_cast<char>(i) << list;
    if (!out.flush()) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return 0;
}
