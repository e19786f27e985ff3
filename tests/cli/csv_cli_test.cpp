// End-to-end runs of the songconv binary with --csv and --bom.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_support.h"

namespace songconv {
namespace {

namespace fs = std::filesystem;
using testing::Cli;
using testing::cutShortLine;
using testing::databaseAt;
using testing::fiveFieldRecord;
using testing::kProgressJ;
using testing::kUsage;
using testing::readFile;
using testing::RunResult;
using testing::threeFieldRecord;
using testing::writeFile;

const std::string kUtf8Bom = "\xEF\xBB\xBF";

const std::string kEList = threeFieldRecord("a\"b", "\x80\r\n", "") + testing::listEnd();
const std::string kECsv = "\"a\"\"b\",\"€\r\n\",\"\"\r\n";

TEST_F(Cli, CsvOptions) {
  writeFile(path("db"), databaseAt(0x0F5E8C, kEList));
  writeFile(path("-db"), databaseAt(0x0F5E8C, kEList));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    std::string file;  // the output's content; empty: no output is made
  };
  const std::string db = path("db");
  const std::string out = path("out");
  const std::string ran = "0 songs (E), read from 0x0f5e8c\nTotal= 1\n";
  const std::string help = run({"--help"}).out;
  ASSERT_EQ(help.rfind(kUsage, 0), 0u);
  const Case cases[] = {
      {{"--csv", db, out, "E"}, 0, "", ran, kECsv},
      {{"--csv", "--bom", db, out, "E"}, 0, "", ran, kUtf8Bom + kECsv},
      {{"--bom", "--csv", db, out, "E"}, 0, "", ran, kUtf8Bom + kECsv},
      {{"--csv", "--", db, out, "E"}, 0, "", ran, kECsv},
      {{"--", db, out, "E"}, 0, "", ran, "\"a\"b\",\"\x80\r\n\",\"\"\n"},
      // "-" alone is an argument, not an option: here standard output.
      {{"--csv", db, "-", "E"}, 0, kECsv, ran, ""},
      // After "--" a name that begins with "-" is an argument.
      {{"--csv", "--", path("-db"), out, "E"}, 0, "", ran, kECsv},
      {{"--bom", db, out, "E"}, 2, kUsage, "songconv: --bom: only with --csv\n", ""},
      {{"-x", db, out, "E"}, 2, kUsage, "songconv: -x: unknown option\n", ""},
      {{"--CSV", db, out, "E"}, 2, kUsage, "songconv: --CSV: unknown option\n", ""},
      {{"--csv=yes", db, out, "E"}, 2, kUsage, "songconv: --csv=yes: unknown option\n", ""},
      // Help among the options wins over everything else, and writes no file;
      // as --header's names it is no option.
      {{"--csv", "--help", db, out, "E"}, 0, help, "", ""},
      {{"--bom", "-x", "-h"}, 0, help, "", ""},
      {{"--csv", "--header", "--help", db, out, "E"},
       0,
       "",
       ran,
       "\"--help\",\"\",\"\"\r\n" + kECsv},
      // Options come before the three arguments only; a wrong count after
      // options says so (the bare wrong count gives the usage line alone).
      {{db, out, "E", "--csv"}, 2, kUsage, "", ""},
      {{"--csv", db, out}, 2, kUsage, "songconv: 2 arguments after the options, not 3\n", ""},
      {{"--csv", "--", db, out}, 2, kUsage, "songconv: 2 arguments after the options, not 3\n", ""},
      {{"--csv"}, 2, kUsage, "songconv: 0 arguments after the options, not 3\n", ""},
      {{"--xlsx", "--all", db, out, "E"},
       2,
       kUsage,
       "songconv: 3 arguments after the options, not 2\n",
       ""},
      // One form at most, said the same way in either order.
      {{"--csv", "--xlsx", db, out, "E"}, 2, kUsage, "songconv: --xlsx: not with --csv\n", ""},
      {{"--xlsx", "--csv", db, out, "E"}, 2, kUsage, "songconv: --xlsx: not with --csv\n", ""},
      {{"--csv", "--version"}, 2, kUsage, "songconv: --version: only on its own\n", ""},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    if (c.file.empty()) {
      EXPECT_FALSE(fs::exists(out));
    } else {
      EXPECT_EQ(readFile(out), c.file);
    }
    fs::remove(out);
  }
}

// The CSV form reports what the default form reports: the same progress,
// replacement, cut-short and total lines and the same status.
TEST_F(Cli, CsvHasTheMessagesAndStatusesOfTheDefaultForm) {
  struct Case {
    const char* name;
    char letter;
    std::string db;
    std::string csv;
  };
  std::string first = fiveFieldRecord(4, {"\x41\x30", "\"", "", "", ""});
  std::string firstCsv = "\"ぁ\",\"\"\"\",\"\",\"\",\"\",\"\"\r\n";
  std::string cut = fiveFieldRecord(4, {"abcd", "", "", "", ""}).substr(0, 10);
  const Case cases[] = {
      {"line breaks in J", 'J',
       first + fiveFieldRecord(4, {"\x41\x30\n", "", "\r", "", ""}) + testing::listEnd(),
       firstCsv + "\"ぁ \",\"\",\"\",\" \",\"\",\"\"\r\n"},
      {"cut short", 'J', first + cut, firstCsv},
      {"unmapped letter code", 'V',
       databaseAt(0x11EB87, fiveFieldRecord(1, {"\x5F,", "", "", "", ""}) + testing::listEnd()),
       "\"\xEF\xBF\xBD,\",\"\",\"\",\"\",\"\",\"\"\r\n"},
      {"no list at the offset", 'C', "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path("db"), c.db);
    const std::string letter(1, c.letter);
    RunResult listForm = run({path("db"), path("list.txt"), letter});
    RunResult csv = run({"--csv", path("db"), path("list.csv"), letter});
    EXPECT_EQ(csv.status, listForm.status);
    EXPECT_EQ(csv.out, "");
    EXPECT_EQ(csv.err, listForm.err);
    EXPECT_EQ(readFile(path("list.csv")), c.csv);
  }
}

// A lone surrogate of a raw list is replaced only in the CSV form, which
// must be valid UTF-8; it is reported as every replacement is.
TEST_F(Cli, CsvReportsLoneSurrogates) {
  std::string first = fiveFieldRecord(4, {"\x41\x30\x3D\xD8", "", "", "\x01\xDC", ""});
  std::string cut = fiveFieldRecord(4, {"abcd", "", "", "", ""}).substr(0, 10);
  writeFile(path("db"), first + cut);
  RunResult r = run({"--csv", "--bom", path("db"), path("list.csv"), "J"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kProgressJ + "0 Character replaced\n0 Character replaced\n" +
                       cutShortLine(path("db").string(), 1, first.size()) + "Total= 1\n");
  EXPECT_EQ(readFile(path("list.csv")),
            kUtf8Bom + "\"ぁ\xEF\xBF\xBD\",\"\",\"\",\"\",\"\xEF\xBF\xBD\",\"\"\r\n");
}

}  // namespace
}  // namespace songconv
