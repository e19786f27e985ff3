// End-to-end runs of the songconv binary with --xlsx and --all: options,
// messages and statuses, standard output, a database cut short, and the old
// output kept when the workbook cannot be written. The cells themselves are
// read back in xlsx_read_back_test.cpp.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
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
using testing::kJRecord;
using testing::kProgressJ;
using testing::kUsage;
using testing::readFile;
using testing::RunResult;
using testing::writeFile;

// Every .xlsx file is a ZIP archive: it begins with a local file header.
bool isWorkbook(const std::string& bytes) {
  return bytes.rfind("PK\x03\x04", 0) == 0 && bytes.size() > 1000;
}

// The messages of `songconv --xlsx --all` on a database that holds one J
// song: each list's lines in the table's order.
std::string everyListMessages() {
  std::string text;
  const char* starts[] = {"0 songs (C), read from 0x08baff\n", "0 songs (E), read from 0x0f5e8c\n",
                          "0 songs (F), read from 0x000000\n", "0 songs (J), read from 0x000000\n",
                          "0 songs (K), read from 0x000000\n", "0 songs (S), read from 0x000000\n",
                          "0 songs (V), read from 0x11eb87\n", "0 songs (5), read from 0x000000\n"};
  for (const char* start : starts) {
    text += start;
    text += std::string(start).find("(J)") != std::string::npos ? "Total= 1\n" : "Total= 0\n";
  }
  return text;
}

TEST_F(Cli, XlsxOptions) {
  writeFile(path("db"), kJRecord + testing::listEnd());
  const std::string db = path("db");
  const std::string out = path("out");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    bool written;
  };
  const Case cases[] = {
      {{"--xlsx", db, out, "J"}, 0, "", kProgressJ + "Total= 1\n", true},
      {{"--xlsx", "--", db, out, "J"}, 0, "", kProgressJ + "Total= 1\n", true},
      {{"--xlsx", "--all", db, out}, 0, "", everyListMessages(), true},
      {{"--all", "--xlsx", db, out}, 0, "", everyListMessages(), true},
      {{"--all", db, out}, 2, kUsage, "songconv: --all: only with --xlsx\n", false},
      {{"--csv", "--all", db, out}, 2, kUsage, "songconv: --all: only with --xlsx\n", false},
      {{"--xlsx", "--csv", db, out, "J"}, 2, kUsage, "songconv: --xlsx: not with --csv\n", false},
      {{"--xlsx", "--bom", db, out, "J"}, 2, kUsage, "songconv: --bom: only with --csv\n", false},
      // The workbook of every list takes no letter; a single list takes one.
      {{"--xlsx", "--all", db, out, "J"},
       2,
       kUsage,
       "songconv: 3 arguments after the options, not 2\n",
       false},
      {{"--xlsx", "--all", db},
       2,
       kUsage,
       "songconv: 1 argument after the options, not 2\n",
       false},
      {{"--xlsx", db, out}, 2, kUsage, "songconv: 2 arguments after the options, not 3\n", false},
      {{"--xlsx", db, out, "x"}, 1, "Unknown language x\n", "", false},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(isWorkbook(readFile(out)), c.written);
    fs::remove(out);
    EXPECT_EQ(strayFiles({"db"}), std::vector<std::string>{});
  }
}

// The same database gives the same bytes every time, in a file and on
// standard output, and the workbook of every list differs from one list's.
TEST_F(Cli, XlsxIsTheSameBytesEveryTime) {
  writeFile(path("db"), kJRecord + testing::listEnd());
  ASSERT_EQ(run({"--xlsx", path("db"), path("a.xlsx"), "J"}).status, 0);
  ASSERT_EQ(run({"--xlsx", path("db"), path("b.xlsx"), "J"}).status, 0);
  RunResult piped = run({"--xlsx", path("db"), "-", "J"});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, kProgressJ + "Total= 1\n");
  std::string bytes = readFile(path("a.xlsx"));
  EXPECT_TRUE(isWorkbook(bytes));
  EXPECT_EQ(readFile(path("b.xlsx")), bytes);
  EXPECT_EQ(piped.out, bytes);
  RunResult every = run({"--xlsx", "--all", path("db"), "-"});
  EXPECT_EQ(every.status, 0);
  EXPECT_TRUE(isWorkbook(every.out));
  EXPECT_NE(every.out, bytes);
}

// A database cut short: the complete songs are written, the message says
// where the cut record begins, and the status is 1, as in the other forms;
// in the workbook of every list, for the list that was cut.
TEST_F(Cli, XlsxOfADatabaseCutShort) {
  std::string first = fiveFieldRecord(4, {"\x41\x30", "", "", "", ""});
  std::string cut = fiveFieldRecord(4, {"abcd", "", "", "", ""}).substr(0, 10);
  writeFile(path("db"), first + cut);
  RunResult listForm = run({path("db"), path("list.txt"), "J"});
  RunResult r = run({"--xlsx", path("db"), path("list.xlsx"), "J"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kProgressJ + cutShortLine(path("db").string(), 1, first.size()) + "Total= 1\n");
  EXPECT_EQ(r.err, listForm.err);
  EXPECT_TRUE(isWorkbook(readFile(path("list.xlsx"))));
  RunResult every = run({"--xlsx", "--all", path("db"), path("all.xlsx")});
  EXPECT_EQ(every.status, 1);
  std::string cutMessage = cutShortLine(path("db").string(), 1, first.size());
  EXPECT_NE(every.err.find(kProgressJ + cutMessage + "Total= 1\n"), std::string::npos) << every.err;
  EXPECT_TRUE(isWorkbook(readFile(path("all.xlsx"))));
}

// A workbook that cannot be written leaves the old output as it was and no
// file beside it.
TEST_F(Cli, XlsxFailureKeepsTheOldOutput) {
  writeFile(path("db"), kJRecord + testing::listEnd());
  writeFile(path("out.xlsx"), "the old list");
  RunResult missing = run({"--xlsx", path("none.db"), path("out.xlsx"), "J"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "songconv: " + path("none.db").string() + ": No such file or directory\n");
  RunResult same = run({"--xlsx", "--all", path("db"), path("db")});
  EXPECT_EQ(same.status, 1);
  EXPECT_EQ(same.err, "songconv: " + path("db").string() + ": input file is output file\n");
  EXPECT_EQ(readFile(path("out.xlsx")), "the old list");
  EXPECT_EQ(strayFiles({"db", "out.xlsx"}), std::vector<std::string>{});
}

#ifndef _WIN32
// The workbook is written straight into its file: a temporary folder that
// is missing, or that is not a folder at all, changes nothing.
TEST_F(Cli, XlsxNeedsNoTemporaryFolder) {
  writeFile(path("db"), kJRecord + testing::listEnd());
  ASSERT_EQ(run({"--xlsx", path("db"), path("want.xlsx"), "J"}).status, 0);
  const std::string want = readFile(path("want.xlsx"));
  for (const std::string& folder : {path("no-such-folder").string(), path("db").string()}) {
    SCOPED_TRACE(folder);
    setenv("TMPDIR", folder.c_str(), 1);
    RunResult r = run({"--xlsx", path("db"), path("out.xlsx"), "J"});
    unsetenv("TMPDIR");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kProgressJ + "Total= 1\n");
    EXPECT_EQ(readFile(path("out.xlsx")), want);
  }
  EXPECT_EQ(strayFiles({"db", "want.xlsx", "out.xlsx"}), std::vector<std::string>{});
}
#endif

// --header: one line of CSV names, at most as many as the list has fields
// (five for the workbook of every list), refused otherwise before anything
// is written.
TEST_F(Cli, XlsxHeaderOption) {
  writeFile(path("db"), kJRecord + testing::listEnd());
  const std::string db = path("db");
  const std::string out = path("out");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::string many = "songconv: --header: more names than a list has fields\n";
  const std::string notCsv = "songconv: --header: not one line of CSV names\n";
  std::string thousand = "n";
  for (int i = 1; i < 1000; ++i) thousand += ",n" + std::to_string(i);
  const Case cases[] = {
      {{"--xlsx", "--header", "Title,Artist,C,D,E", db, out, "J"}, 0, kProgressJ + "Total= 1\n"},
      {{"--csv", "--header", "Title,Artist", db, out, "J"}, 0, kProgressJ + "Total= 1\n"},
      {{"--header", "\"a, b\",\"say \"\"hi\"\"\"", "--xlsx", db, out, "J"},
       0,
       kProgressJ + "Total= 1\n"},
      {{"--xlsx", "--header", "", db, out, "J"}, 0, kProgressJ + "Total= 1\n"},
      {{"--xlsx", "--all", "--header", "1,2,3,4,5", db, out}, 0, everyListMessages()},
      {{"--xlsx", "--header", "1,2,3,4,5,6", db, out, "J"}, 2, many},
      {{"--xlsx", "--header", thousand, db, out, "J"}, 2, many},
      {{"--xlsx", "--all", "--header", "1,2,3,4,5,6", db, out}, 2, many},
      {{"--xlsx", "--header", "1,2,3,4", db, out, "E"},
       2,
       "songconv: --header: more names than the list has fields\n"},
      {{"--xlsx", "--header", "a\"b", db, out, "J"}, 2, notCsv},
      {{"--xlsx", "--header", "\"open", db, out, "J"}, 2, notCsv},
      {{"--xlsx", "--header", "\"a\"b", db, out, "J"}, 2, notCsv},
      {{"--xlsx", "--header", "a\nb", db, out, "J"}, 2, notCsv},
      {{"--xlsx", "--header"}, 2, "songconv: --header: needs the column names\n"},
      {{"--header", "a", db, out, "J"}, 2, "songconv: --header: only with --csv or --xlsx\n"},
      {{"--letter", "--xlsx", db, out, "J"}, 0, kProgressJ + "Total= 1\n"},
      {{"--letter", "--csv", db, out, "J"}, 2, "songconv: --letter: only with --xlsx\n"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.status == 2 ? kUsage : "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(fs::exists(out), c.status == 0);
    fs::remove(out);
    EXPECT_EQ(strayFiles({"db"}), std::vector<std::string>{});
  }
  // The same names head the CSV form, with its empty column.
  ASSERT_EQ(run({"--csv", "--header", "Title,\"a, \"\"b\"\"\"", db, out, "J"}).status, 0);
  EXPECT_EQ(readFile(out),
            "\"Title\",\"a, "
            "\"\"b\"\"\",\"\",\"\",\"\",\"\"\r\n\"\xE6\x89\xA1\",\"\",\"\",\"\",\"\",\"\"\r\n");
}

// The names are cleaned as every form and the page clean them: control
// characters left out, spaces kept, a UTF-8 sequence cut short one U+FFFD.
TEST_F(Cli, HeaderNamesAreCleanedAlike) {
  writeFile(path("db"), kJRecord + testing::listEnd());
  const std::string db = path("db");
  const std::string out = path("out");
  ASSERT_EQ(run({"--csv", "--header", " Ti\ttle ,Ar\x01tist\xE4\xB8", db, out, "J"}).status, 0);
  const std::string csv = readFile(out);
  EXPECT_EQ(csv.substr(0, csv.find("\r\n") + 2),
            "\" Title \",\"Artist\xEF\xBF\xBD\",\"\",\"\",\"\",\"\"\r\n");
}

}  // namespace
}  // namespace songconv
