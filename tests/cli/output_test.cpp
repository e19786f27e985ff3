// End-to-end runs: where the list goes (standard output, links, owners),
// what a run leaves when it is interrupted, and failures that come together.
#include <fcntl.h>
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

// What a file descriptor given to the run holds, read through another
// descriptor of the same file (which may have no name left).
std::string contentsOf(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return "(fstat failed)";
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  ssize_t got = pread(fd, bytes.data(), bytes.size(), 0);
  return got == st.st_size ? bytes : "(pread failed)";
}

// A path naming one of the run's descriptors (a shell's 3>>log.txt,
// 2>>log.txt) is written through that descriptor where it stands, as "-" is:
// appending keeps what the file held, so a loop over the lists into one
// descriptor keeps every list; a removed file's descriptor gets the list,
// and no file is made of the name /proc shows for it. A descriptor that is
// not open, or open for reading only, is refused with the system's reason
// before anything is written, and so is one open on the database.
TEST_F(Cli, DescriptorNamedAsOutputIsWrittenThrough) {
  writeFile(path("db"), kJRecord);
  const std::string old = "LOG\n";
  const std::string messages = kProgressJ + "Total= 1\n";
  struct Case {
    const char* name;
    std::string out;  // the path the run is given
    int fd;           // the run's descriptor that the file is given as
    int flags;        // how it is opened (readable, for the test), -1 for not
                      // at all
    off_t offset;     // where it stands when the run starts
    bool removed;     // the file's name removed before the run
    int runs;
    int status;
    std::string err;
    std::string want;  // what the file holds after the runs
  };
  const std::string list = kJList;
  const std::string written = old.substr(0, 2) + list;
  const Case cases[] = {
      {"fd 3 appending", "/dev/fd/3", 3, O_RDWR | O_APPEND, 0, false, 1, 0, messages, old + list},
      {"fd 3 appending, a list per run", "/dev/fd/3", 3, O_RDWR | O_APPEND, 0, false, 3, 0,
       messages + messages + messages, old + list + list + list},
      {"fd 3 truncating", "/dev/fd/3", 3, O_RDWR | O_TRUNC, 0, false, 1, 0, messages, list},
      {"fd 3 at its offset", "/proc/self/fd/3", 3, O_RDWR, 2, false, 1, 0, messages, written},
      {"a thread's name of fd 3", "/proc/thread-self/fd/3", 3, O_RDWR | O_APPEND, 0, false, 1, 0,
       messages, old + list},
      {"fd 9 through a link", "link", 9, O_RDWR | O_APPEND, 0, false, 1, 0, messages, old + list},
      {"/dev/stderr to a file", "/dev/stderr", 2, O_RDWR | O_APPEND, 0, false, 1, 0, "",
       old + kProgressJ + list + "Total= 1\n"},
      {"a removed file's fd", "/dev/fd/3", 3, O_RDWR | O_APPEND, 0, true, 1, 0, messages,
       old + list},
      {"fd 3 not open", "/dev/fd/3", 3, -1, 0, false, 1, 1,
       "songconv: /dev/fd/3: Bad file descriptor\n", old},
      {"fd 3 for reading", "/dev/fd/3", 3, O_RDONLY, 0, false, 1, 1,
       "songconv: /dev/fd/3: Bad file descriptor\n", old},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path("link"));
    fs::create_symlink("/dev/fd/9", path("link"));
    writeFile(path("log.txt"), old);
    int fd = open(path("log.txt").c_str(), c.flags < 0 ? O_RDONLY : c.flags);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, c.offset, SEEK_SET), c.offset);
    if (c.removed) fs::remove(path("log.txt"));
    for (int run = 0; run < c.runs; ++run) {
      std::string out = c.out == "link" ? path("link").string() : c.out;
      pid_t pid = startPrepared({path("db"), out, "J"}, [&] {
        captureStreams();
        if (c.flags >= 0) {
          dup2(fd, c.fd);
        } else {
          close(c.fd);
        }
        if (fd != c.fd) close(fd);
      });
      RunResult r = finish(pid);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.err, c.fd == 2 ? std::string() : c.err.substr(0, c.err.size() / c.runs));
    }
    // A stream that goes to the file takes its messages too.
    std::string held = contentsOf(fd);
    close(fd);
    EXPECT_EQ(held, c.want);
    std::vector<std::string> left = strayFiles({"db", "link", "log.txt"});
    EXPECT_EQ(left, std::vector<std::string>{});
  }
  // Open on the database: refused, the database as it was.
  int fd = open(path("db").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  pid_t pid = startPrepared({path("db"), "/dev/fd/3", "J"}, [&] {
    captureStreams();
    dup2(fd, 3);
  });
  RunResult r = finish(pid);
  close(fd);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "songconv: /dev/fd/3: input file is output file\n");
  EXPECT_EQ(readFile(path("db")), kJRecord);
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
