// End-to-end runs: where the list goes (standard output, links, owners),
// what a run leaves when it is interrupted, and failures that come together.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"

namespace songconv {
namespace {

using testing::Cli;
using testing::cutShortLine;
using testing::databaseAt;
using testing::fiveFieldLine;
using testing::fiveFieldRecord;
using testing::kBom;
using testing::kJList;
using testing::kJRecord;
using testing::kProgressJ;
using testing::readFile;
using testing::RunResult;
using testing::writeFile;
namespace fs = std::filesystem;

// The list written to the process's own standard output goes there, also
// when named by a path: appending to a file keeps what the file held.
TEST_F(Cli, StandardOutputIsWrittenToNotReplaced) {
  writeFile(path("db"), kJRecord);
  for (const char* out : {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    SCOPED_TRACE(out);
    writeFile(path("lists.txt"), "earlier lists\n");
    RunResult r = finish(start({path("db"), out, "J"}, "", path("lists.txt"), true));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kProgressJ + "Total= 1\n");
    EXPECT_EQ(readFile(path("lists.txt")), "earlier lists\n" + kJList);
    EXPECT_EQ(testing::Cli::strayFiles({"db", "lists.txt", ".stderr"}), std::vector<std::string>{});
  }
}

TEST_F(Cli, StandardInputAsDatabaseIsReadForward) {
  std::string list = fiveFieldRecord(1, {"\xAC", "", "", "", ""});
  writeFile(path("db"), databaseAt(0x11EB87, list));
  RunResult r = finish(start({"-", path("out"), "V"}, path("db")));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(path("out")), kBom + fiveFieldLine({u"\u0111", u"", u"", u"", u""}));
}

TEST_F(Cli, StandardOutputThatIsTheDatabaseIsRefused) {
  writeFile(path("db"), kJRecord);
  RunResult r = finish(start({path("db"), "-", "J"}, "", path("db"), true));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "songconv: -: input file is output file\n");
  EXPECT_EQ(readFile(path("db")), kJRecord);
}

// A link whose target does not exist yet: the target is created, the link
// stays a link, also at the end of a chain of links.
TEST_F(Cli, DanglingLinkGetsItsTargetCreated) {
  writeFile(path("db"), kJRecord);
  fs::create_directory(path("lists"));
  fs::create_symlink("lists/new.txt", path("link"));
  fs::create_symlink("link", path("chain"));
  for (const char* out : {"link", "chain"}) {
    SCOPED_TRACE(out);
    fs::remove(path("lists/new.txt"));
    RunResult r = run({path("db"), path(out), "J"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(fs::is_symlink(path("link")));
    EXPECT_TRUE(fs::is_symlink(path("chain")));
    EXPECT_EQ(readFile(path("lists/new.txt")), kJList);
  }
}

TEST_F(Cli, ReplacedFileKeepsItsOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  writeFile(path("db"), kJRecord);
  writeFile(path("owned"), "old");
  ASSERT_EQ(chown(path("owned").c_str(), 65534, 65534), 0);
  ASSERT_EQ(run({path("db"), path("owned"), "J"}).status, 0);
  struct stat st;
  ASSERT_EQ(stat(path("owned").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(readFile(path("owned")), kJList);
}

// The rename that puts the list in place is made durable by syncing the
// directory that holds it.
TEST_F(Cli, DirectoryIsSyncedAfterTheRename) {
  writeFile(path("db"), kJRecord);
  setenv("LD_PRELOAD", SONGCONV_FSYNC_PROBE, 1);
  setenv("SONGCONV_FSYNC_LOG", path("fsync.log").c_str(), 1);
  setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
  RunResult r = run({path("db"), path("out"), "J"});
  unsetenv("LD_PRELOAD");
  unsetenv("SONGCONV_FSYNC_LOG");
  unsetenv("ASAN_OPTIONS");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(path("fsync.log")), "file\ndirectory\n");
}

// A database cut short whose output then cannot be written: both are said.
TEST_F(Cli, CutShortAndWriteFailureAreBothReported) {
  writeFile(path("db"), kJRecord + kJRecord.substr(0, 9));
  RunResult r = run({path("db"), "/dev/full", "J"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kProgressJ + cutShortLine(path("db").string(), 1, kJRecord.size()) +
                       "songconv: /dev/full: No space left on device\n");
}

TEST_F(Cli, HelpIntoAFullDeviceFails) {
  for (const char* flag : {"--help", "--version"}) {
    SCOPED_TRACE(flag);
    RunResult r = finish(start({flag}, "", "/dev/full"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "songconv: standard output: No space left on device\n");
  }
}

// A path longer than the system takes is an error like any other, never a
// run without its cleanup.
TEST_F(Cli, OverlongOutputPathIsReported) {
  writeFile(path("db"), kJRecord);
  std::string longPath = path("").string();
  while (longPath.size() < 5000) longPath += std::string(200, 'x') + "/";
  RunResult r = run({path("db"), longPath + "out", "J"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "songconv: " + longPath + "out: File name too long\n");
  EXPECT_EQ(strayFiles({"db"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace songconv
