// Writes random song databases of every list form, cut-short ones included,
// for comparing two builds of songconv run on the same files:
//   make_random_databases DIR COUNT
// writes DIR/<letter>-<n>.db for n below COUNT and every letter, and
// DIR/large.db, a J list of 400 long songs (about 160 KB of output), for
// filling a small disk.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dbmaker.h"
#include "songlist/language_table.h"
#include "tool_args.h"

namespace {

bool writeDatabase(const std::string& path, const std::string& db) {
  return songconv::testing::writeDatabaseFile("make_random_databases", path, db);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace songconv::tools;
  ToolArgs args{argc, argv, "make_random_databases", "usage: make_random_databases DIR COUNT",
                "Writes DIR/<letter>-<n>.db, random databases of every list for n below COUNT\n"
                "(cut-short ones included), and DIR/large.db, a J list of 400 long songs.\n"};
  while (const char* option = nextOption(args)) unknownOption(args, option);
  std::vector<const char*> given = operands(args, 2, 2);
  std::string dir = given[0];
  int count = static_cast<int>(numberArgument(args, "COUNT", given[1], 0, 100000));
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
