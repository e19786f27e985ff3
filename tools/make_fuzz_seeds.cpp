// Writes a seed corpus for the export fuzzer into the directory given: for
// each language, a short list of records in the input form the fuzzer reads
// (one byte choosing the language and the output form, one choosing the
// block sizes, then the list), in the list's own form and as CSV; and a
// longer list of plain text read from memory, whose records the conversion
// kernels write whole.
#include <cstdio>
#include <fstream>
#include <string>

#include "songlist/language_table.h"
#include "songlist/record_layout.h"

int main(int argc, char** argv) {
  using namespace songconv;
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds DIR\n");
    return 2;
  }
  for (size_t i = 0; i < kLanguageCount; ++i) {
    const LanguageEntry& entry = kLanguageTable[i];
    std::string list =
        encodeRecord(entry,
                     {"\xB0\xA1 Ti\ntle", "\x5F\x8E", "", std::string("x\0y", 3), "\x81\x40"}) +
        encodeRecord(entry, {std::string(255, 'a'), "\xFF\x20", "\xB0\x7F", "", "e"}) +
        encodeRecord(entry, {"\"", "a,b", "\r\n", "\xD8\x00", "\x00\xDC"}) + encodeListEnd();
    std::string plain;
    for (int record = 0; record < 80; ++record) {
      std::string text = "\xB0\xA1\xC4\xE3 " + std::to_string(record) + " \x81\x40 ab";
      plain += encodeRecord(entry, {text, text.substr(record % 7), "", "12", text.substr(3)});
    }
    plain += encodeListEnd();
    // The list's own form, then CSV with the byte-order mark, then the plain
    // list from memory.
    for (unsigned form : {0u, 0x30u, 0x40u}) {
      std::string path = std::string(argv[1]) + "/seed-" + entry.letter +
                         (form == 0x30   ? "-csv"
                          : form == 0x40 ? "-memory"
                                         : "");
      std::ofstream out(path, std::ios::binary);
      out << static_cast<char>(i | form) << static_cast<char>(i * 37)
          << (form == 0x40 ? plain : list);
      if (!out.flush()) {
        std::perror(path.c_str());
        return 1;
      }
    }
  }
  return 0;
}
