// Writes random song databases of every list form, cut-short ones included,
// for comparing two builds of songconv run on the same files:
//   make_random_databases DIR COUNT
// writes DIR/<letter>-<n>.db for n below COUNT and every letter, and
// DIR/large.db, a J list of 400 long songs (about 160 KB of output), for
// filling a small disk.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "songlist/language_table.h"
#include "test_databases.h"

namespace {

bool writeDatabase(const std::string& path, const std::string& db) {
  return songconv::testing::writeDatabaseFile("make_random_databases", path, db);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_random_databases DIR COUNT\n");
    return 2;
  }
  std::string dir = argv[1];
  int count = std::atoi(argv[2]);
  for (const songconv::LanguageEntry& entry : songconv::kLanguageTable) {
    for (int n = 0; n < count; ++n) {
      songconv::testing::Random random(static_cast<uint64_t>(n) * 131 + entry.letter);
      std::string db = songconv::testing::randomDatabase(random, entry, random.below(40));
      if (!writeDatabase(dir + "/" + entry.letter + "-" + std::to_string(n) + ".db", db)) return 1;
    }
  }
  std::string large;
  for (int i = 0; i < 400; ++i) {
    large += songconv::encodeRecord(*songconv::findLanguage('J'),
                                    {std::string(200, 'x'), "", "", "", ""}, '\x7E');
  }
  return writeDatabase(dir + "/large.db", large) ? 0 : 1;
}
