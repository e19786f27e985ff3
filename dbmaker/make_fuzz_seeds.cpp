// Writes a seed corpus for the export fuzzer into the directory given: for
// each language, a short list of records in the input form the fuzzer reads
// (one byte choosing the language and the output form, one choosing the
// block sizes, then the list), in the list's own form and as CSV; and a
// longer list of plain text read straight from memory, whose first records
// lie whole in the window and are written in one piece.
#include <cstdio>
#include <string>
#include <vector>

#include "dbmaker.h"
#include "songlist/language_table.h"
#include "songlist/record_layout.h"
#include "tool_args.h"

int main(int argc, char** argv) {
  using namespace songconv;
  using namespace songconv::tools;
  ToolArgs args{argc, argv, "make_fuzz_seeds", "usage: make_fuzz_seeds DIR",
                "Writes a seed corpus for the export fuzzer into DIR.\n"};
  while (const char* option = nextOption(args)) unknownOption(args, option);
  const std::string dir = operands(args, 1, 1)[0];
  auto write = [](const std::string& path, unsigned form, unsigned blocks,
                  const std::string& list) {
    std::string seed{static_cast<char>(form), static_cast<char>(blocks)};
    return testing::writeDatabaseFile("make_fuzz_seeds", path, seed + list);
  };
  for (size_t i = 0; i < kLanguageCount; ++i) {
    const LanguageEntry& entry = kLanguageTable[i];
    std::string list =
        encodeRecord(entry,
                     {"\xB0\xA1 Ti\ntle", "\x5F\x8E", "", std::string("x\0y", 3), "\x81\x40"}) +
        encodeRecord(entry, {std::string(255, 'a'), "\xFF\x20", "\xB0\x7F", "", "e"}) +
        encodeRecord(entry, {"\"", "a,b", "\r\n", "\xD8\x00", "\x00\xDC"}) + encodeListEnd();
    // The list's own form, then CSV with the byte-order mark.
    for (unsigned form : {0u, 0x30u}) {
      std::string path = dir + "/seed-" + entry.letter + (form ? "-csv" : "");
      if (!write(path, i | form, i * 37, list)) return 1;
    }
    // Plain text (ASCII, GBK pairs, letter-code bytes; no zero byte and no
    // line break), read from memory.
    std::string plain;
    for (int record = 0; record < 14; ++record) {
      std::vector<std::string> fields;
      for (int field = 0; field < 5; ++field) {
        std::string text = "Song " + std::to_string(record * 5 + field) + " \xB0\xA1\xC4\xE3 ";
        while (text.size() < 40u + 4 * field) text += static_cast<char>('a' + text.size() % 26);
        fields.push_back(text + "\x8F\xE0");
      }
      plain += encodeRecord(entry, fields);
    }
    if (!write(dir + "/seed-" + entry.letter + "-memory", i | 0x40, i * 37,
               plain + encodeListEnd())) {
      return 1;
    }
  }
  return 0;
}
