// Writes the random song databases of the page's browser tests into a folder:
// for every list, databases of a few hundred records ending each way a list
// can end (a foreign tag, the end of the data, a cut anywhere, a cut inside
// the last record), one database holding four lists at once, and one whose
// V list has more replacements than the page shows.
//
//   make_web_test_dbs DIR
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dbmaker.h"
#include "songlist/language_table.h"
#include "songlist/record_layout.h"
#include "tool_args.h"

namespace {

using songconv::kLanguageTable;
using songconv::LanguageEntry;

bool writeFile(const std::string& path, const std::string& bytes) {
  return songconv::testing::writeDatabaseFile("make_web_test_dbs", path, bytes);
}

// Appends the records of entry's list at its offset, ended by a foreign tag.
void appendList(songconv::testing::Random& r, std::string& db, const LanguageEntry& entry,
                size_t records) {
  db.resize(entry.startOffset, '\0');
  songconv::testing::appendRandomRecords(r, db, entry, records);
  db += songconv::encodeListEnd();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace songconv::tools;
  ToolArgs args{argc, argv, "make_web_test_dbs", "usage: make_web_test_dbs DIR",
                "Writes the random databases of the page's browser tests into DIR.\n"};
  while (const char* option = nextOption(args)) unknownOption(args, option);
  const std::string dir = operands(args, 1, 1)[0];
  for (const LanguageEntry& entry : kLanguageTable) {
    for (uint64_t seed = 1; seed <= 3; ++seed) {
      songconv::testing::Random r(seed * 131 + static_cast<uint8_t>(entry.letter));
      std::string db = songconv::testing::randomDatabase(r, entry, 150 + r.below(200));
      std::string name = dir + "/random-" + entry.letter + "-" + std::to_string(seed) + ".db";
      if (!writeFile(name, db)) return 1;
    }
  }
  // J from the first byte, then C, E and V at their offsets; V is cut inside
  // a record.
  songconv::testing::Random r(7);
  std::string db;
  appendList(r, db, *songconv::findLanguage('J'), 40);
  appendList(r, db, *songconv::findLanguage('C'), 300);
  appendList(r, db, *songconv::findLanguage('E'), 300);
  appendList(r, db, *songconv::findLanguage('V'), 300);
  db.resize(db.size() - 20);
  if (!writeFile(dir + "/mixed.db", db)) return 1;

  // A V list of songs whose every byte is unmapped: more replacements than
  // the page's panel shows.
  const LanguageEntry& letters = *songconv::findLanguage('V');
  std::string unmapped(letters.startOffset, '\0');
  for (int song = 0; song < 10; ++song) {
    unmapped +=
        songconv::encodeRecord(letters, std::vector<std::string>(5, std::string(255, '\x8E')));
  }
  unmapped += songconv::encodeListEnd();
  return writeFile(dir + "/unmapped.db", unmapped) ? 0 : 1;
}
