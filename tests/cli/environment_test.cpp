// End-to-end runs in the environments a program meets outside a terminal:
// closed standard streams, ignored signals, kills, read-only files and
// folders, ACLs and extended attributes, writes taken in part, long names
// and long chains of links. Linux only.
#include <acl/libacl.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli_support.h"
#include "songlist/language_table.h"
#include "songlist/record_layout.h"

namespace songconv {
namespace {

using testing::Cli;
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

// A J list long enough that a run reading it through a pipe is caught in
// the middle.
std::string longJList() {
  std::string list;
  for (int i = 0; i < 2000; ++i)
    list += fiveFieldRecord(4, {std::string(100, 'x'), "", "", "", ""});
  return list;
}

// The environment variables of one run, set for it and taken away after.
class Environment {
 public:
  explicit Environment(std::vector<std::pair<std::string, std::string>> vars)
      : vars_(std::move(vars)) {
    for (const auto& [name, value] : vars_) setenv(name.c_str(), value.c_str(), 1);
    // The sanitizers' runtime wants to come first; a preloaded library does.
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
  }
  ~Environment() {
    for (const auto& var : vars_) unsetenv(var.first.c_str());
    unsetenv("ASAN_OPTIONS");
  }

 private:
  std::vector<std::pair<std::string, std::string>> vars_;
};

Environment faultShim(const std::string& fault) {
  return Environment({{"LD_PRELOAD", SONGCONV_FAULT_SHIM}, {fault, "1"}});
}

class Environments : public Cli {};

// A closed standard stream is opened on /dev/null first: no file the run
// opens takes its number, so no message goes into the list, and the folder
// is synced with standard input closed.
TEST_F(Environments, ClosedStandardStreamsNeverReachTheList) {
  std::string list = kJRecord + fiveFieldRecord(4, {"a\nb", "", "", "", ""});
  writeFile(path("db"), list);
  ASSERT_EQ(run({path("db"), path("expected"), "J"}).status, 0);
  std::string expected = readFile(path("expected"));
  struct Case {
    const char* name;
    std::vector<int> closed;
    bool fromStandardInput;
  };
  for (const Case& c :
       {Case{">&- 2>&-", {1, 2}, false}, Case{"2>&-", {2}, false}, Case{"- < db 2>&-", {2}, true},
        Case{"<&- >&- 2>&-", {0, 1, 2}, false}, Case{"<&-", {0}, false}}) {
    SCOPED_TRACE(c.name);
    fs::remove(path("out"));
    std::string db = path("db");
    pid_t pid = startPrepared({c.fromStandardInput ? "-" : db, path("out"), "J"}, [&] {
      if (c.fromStandardInput) dup2(open(db.c_str(), O_RDONLY), 0);
      for (int fd : c.closed) close(fd);
    });
    EXPECT_EQ(statusOf(pid), 0);
    EXPECT_EQ(readFile(path("out")), expected);
    EXPECT_EQ(strayFiles({"db", "expected", "out"}), std::vector<std::string>{});
  }
  // A closed stream named as the database or the output is a failure, as a
  // read or a write to it would be, never an empty database or a list lost.
  struct Named {
    std::vector<std::string> args;
    int closed;
    std::string err;
  };
  const Named named[] = {
      {{"-", path("out"), "J"}, 0, "songconv: -: Bad file descriptor\n"},
      {{path("db"), "-", "J"}, 1, "songconv: -: Bad file descriptor\n"},
      {{path("db"), "/dev/stdout", "J"}, 1, "songconv: /dev/stdout: Bad file descriptor\n"},
      {{path("db"), "/dev/fd/1", "J"}, 1, "songconv: /dev/fd/1: Bad file descriptor\n"},
      {{"--help"}, 1, "songconv: standard output: Bad file descriptor\n"},
  };
  std::string err = path("err");
  for (const Named& c : named) {
    SCOPED_TRACE(c.args[0]);
    fs::remove(path("out"));
    pid_t pid = startPrepared(c.args, [&] {
      dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
      close(c.closed);
    });
    EXPECT_EQ(statusOf(pid), 1);
    EXPECT_EQ(readFile(err), c.err);
    EXPECT_FALSE(fs::exists(path("out")));
  }
}

TEST_F(Environments, FolderIsSyncedWithStandardInputClosed) {
  writeFile(path("db"), kJRecord);
  Environment probe(
      {{"LD_PRELOAD", SONGCONV_FSYNC_PROBE}, {"SONGCONV_FSYNC_LOG", path("fsync.log").string()}});
  pid_t pid = startPrepared({path("db"), path("out"), "J"}, [] { close(0); });
  EXPECT_EQ(statusOf(pid), 0);
  EXPECT_EQ(readFile(path("fsync.log")), "file\ndirectory\n");
  EXPECT_EQ(readFile(path("out")), kJList);
}

// A signal ignored when the run starts (nohup, trap '' INT) does not stop
// it: the list is written whole.
TEST_F(Environments, IgnoredSignalsStayIgnored) {
  std::string list = longJList();
  writeFile(path("db"), list);
  ASSERT_EQ(run({path("db"), path("expected"), "J"}).status, 0);
  for (int sig : {SIGHUP, SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    writeFile(path("out"), "the old list");
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    pid_t pid = startPrepared({path("fifo"), path("out"), "J"}, [sig] {
      signal(sig, SIG_IGN);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
    });
    int fifo = open(path("fifo").c_str(), O_WRONLY);
    ASSERT_GE(fifo, 0);
    ASSERT_EQ(write(fifo, list.data(), list.size() / 2), static_cast<ssize_t>(list.size() / 2));
    EXPECT_NE(temporaryFileOf(pid, "fifo"), "");
    kill(pid, sig);
    // A run that the signal ended leaves the pipe without a reader.
    auto oldPipe = signal(SIGPIPE, SIG_IGN);
    std::string rest = list.substr(list.size() / 2);
    EXPECT_EQ(write(fifo, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    close(fifo);
    signal(SIGPIPE, oldPipe);
    EXPECT_EQ(statusOf(pid), 0);
    fs::remove(path("fifo"));
    EXPECT_EQ(readFile(path("out")), readFile(path("expected")));
    EXPECT_EQ(strayFiles({"db", "expected", "out"}), std::vector<std::string>{});
  }
}

// Messages into a pipe nobody reads: with SIGPIPE ignored they fail with
// EPIPE and are lost, and the list is written; otherwise SIGPIPE ends the
// run as it ends any program, and the old list stays.
TEST_F(Environments, BrokenPipeOnStandardErrorUnlessIgnored) {
  writeFile(path("db"), kJRecord);
  for (bool ignored : {true, false}) {
    SCOPED_TRACE(ignored ? "ignored" : "default");
    writeFile(path("out"), "the old list");
    pid_t pid = startPrepared({path("db"), path("out"), "J"}, [ignored] {
      if (ignored) signal(SIGPIPE, SIG_IGN);
      int ends[2];
      if (pipe(ends) != 0) _exit(126);
      close(ends[0]);
      dup2(ends[1], 2);
    });
    EXPECT_EQ(statusOf(pid), ignored ? 0 : -1);
    EXPECT_EQ(readFile(path("out")), ignored ? kJList : "the old list");
    EXPECT_EQ(strayFiles({"db", "out"}), std::vector<std::string>{});
  }
}

// A run stopped by a signal while it writes leaves the old output as it was
// and nothing beside it, whether its temporary file has no name (SIGKILL
// included) or, on a file system without unnamed files, a short one that the
// run removes (SIGKILL aside, which nothing can catch). The database is a
// pipe that the test fills only in part, so the run is waiting in the middle
// of the list when it is stopped.
TEST_F(Environments, InterruptedRunLeavesNoTemporaryFile) {
  std::string list = longJList();
  struct Case {
    bool named;
    int sig;
  };
  for (const Case& c :
       {Case{false, SIGINT}, Case{false, SIGTERM}, Case{false, SIGHUP}, Case{false, SIGKILL},
        Case{true, SIGINT}, Case{true, SIGTERM}, Case{true, SIGHUP}}) {
    SCOPED_TRACE(std::string(c.named ? "named, " : "unnamed, ") + strsignal(c.sig));
    Environment shim({{"LD_PRELOAD", SONGCONV_FAULT_SHIM},
                      {c.named ? "SONGCONV_NO_TMPFILE" : "SONGCONV_NONE", "1"}});
    writeFile(path("out"), "the old list");
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    pid_t pid = start({path("fifo"), path("out"), "J"});
    int fifo = open(path("fifo").c_str(), O_WRONLY);
    ASSERT_GE(fifo, 0);
    ASSERT_EQ(write(fifo, list.data(), list.size()), static_cast<ssize_t>(list.size()));
    std::string temporary = temporaryFileOf(pid, "fifo");
    if (c.named) {
      EXPECT_EQ(temporary.rfind(".songconv-", 0), 0u) << temporary;
      EXPECT_EQ(temporary.size(), 16u) << temporary;
    } else {
      EXPECT_TRUE(isUnnamed(temporary)) << temporary;
    }
    kill(pid, c.sig);
    RunResult r = finish(pid);
    close(fifo);
    fs::remove(path("fifo"));
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(readFile(path("out")), "the old list");
    EXPECT_EQ(strayFiles({"out"}), std::vector<std::string>{});
  }
}

// A catchable signal (SIGTERM, SIGINT or SIGHUP in turn) raised before each
// call to the system of a run, one run per call, until a run makes no more
// calls than that and ends on its own: for every form, a new output and a
// replaced one, with an unnamed temporary file and a named one. Whenever it
// comes, nothing is left behind, and the output is the old one (or none),
// or the complete new one.
TEST_F(Environments, SignalBeforeAnyCallLeavesNothingBehind) {
  std::string db = kJRecord + fiveFieldRecord(4, {"cd", "", "", "", ""}) + testing::listEnd();
  db += std::string(0x0F5E8C - db.size(), '\0') + testing::threeFieldRecord("a", "b", "c");
  writeFile(path("db"), db);
  const std::vector<std::vector<std::string>> forms = {
      {path("db"), path("out"), "J"},
      {path("db"), path("out"), "E"},
      {"--csv", path("db"), path("out"), "J"},
      {"--xlsx", path("db"), path("out"), "J"},
      {"--xlsx", "--all", path("db"), path("out")}};
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  int runs = 0;
  for (const std::vector<std::string>& args : forms) {
    fs::remove(path("out"));
    ASSERT_EQ(run(args).status, 0);
    const std::string want = readFile(path("out"));
    for (bool existing : {false, true}) {
      for (bool named : {false, true}) {
        SCOPED_TRACE(::testing::PrintToString(args) + (existing ? ", replacing" : ", new") +
                     (named ? ", named" : ", unnamed"));
        bool ended = false;
        for (int call = 1; !ended && call < 10000; ++call) {
          SCOPED_TRACE("signal before call " + std::to_string(call));
          fs::remove(path("out"));
          if (existing) writeFile(path("out"), "the old list");
          RunResult r;
          {
            Environment shim({{"LD_PRELOAD", SONGCONV_FAULT_SHIM},
                              {"SONGCONV_SIGNAL_AT", std::to_string(call)},
                              {"SONGCONV_SIGNAL", std::to_string(signals[call % 3])},
                              {named ? "SONGCONV_NO_TMPFILE" : "SONGCONV_NONE", "1"}});
            r = run(args);
          }
          ++runs;
          ended = r.status != -1;
          if (ended) {
            EXPECT_EQ(r.status, 0);
          }
          ASSERT_EQ(strayFiles({"db", "out"}), std::vector<std::string>{});
          bool present = fs::exists(path("out"));
          std::string got = present ? readFile(path("out")) : "";
          if (ended) {
            EXPECT_EQ(got, want);
          } else if (got != want) {
            EXPECT_EQ(present, existing);
            if (existing) {
              EXPECT_EQ(got, "the old list");
            }
          }
        }
        EXPECT_TRUE(ended);
      }
    }
  }
  // Each kind of run makes dozens of calls.
  EXPECT_GT(runs, 20 * 20);
}

// A name of 255 bytes, the most a folder holds, works as any other, new or
// replaced, with an unnamed temporary file or a named one.
TEST_F(Environments, LongestOutputNameWorks) {
  writeFile(path("db"), kJRecord);
  std::string name(255, 'n');
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    Environment shim({{"LD_PRELOAD", SONGCONV_FAULT_SHIM},
                      {named ? "SONGCONV_NO_TMPFILE" : "SONGCONV_NONE", "1"}});
    for (bool existing : {false, true}) {
      if (existing) writeFile(path(name), "the old list");
      RunResult r = run({path("db"), path(name), "J"});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, kProgressJ + "Total= 1\n");
      EXPECT_EQ(readFile(path(name)), kJList);
      EXPECT_EQ(strayFiles({"db", name}), std::vector<std::string>{});
    }
    fs::remove(path(name));
  }
  RunResult r = run({path("db"), path(name + "x"), "J"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "songconv: " + path(name + "x").string() + ": File name too long\n");
}

// Writes that the system takes only in part are continued where they
// stopped: the files and the messages are those of a normal run.
TEST_F(Environments, ShortWritesAreContinued) {
  std::string list;
  for (int i = 0; i < 300; ++i) {
    list += fiveFieldRecord(4, {std::string(i % 50, static_cast<char>('a' + i % 26)),
                                i % 7 == 0 ? "x\ny" : "", "", std::string(i % 3, 'q'), ""});
  }
  writeFile(path("db"), list);
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"--csv"},
        std::vector<std::string>{"--csv", "--bom"}}) {
    for (const char* out : {"out", "-"}) {
      std::vector<std::string> args = options;
      args.insert(args.end(),
                  {path("db"), out == std::string("-") ? "-" : path(out).string(), "J"});
      SCOPED_TRACE(::testing::PrintToString(args));
      RunResult normal = run(args);
      std::string normalFile = readFile(path("out"));
      fs::remove(path("out"));
      RunResult cut;
      {
        Environment shim = faultShim("SONGCONV_SHORT_WRITES");
        cut = run(args);
      }
      EXPECT_EQ(cut.status, normal.status);
      EXPECT_EQ(cut.err, normal.err);
      EXPECT_EQ(cut.out, normal.out);
      EXPECT_EQ(readFile(path("out")), normalFile);
      EXPECT_GT(normal.err.size() + normalFile.size() + normal.out.size(), 10000u);
      fs::remove(path("out"));
    }
  }
}

// A database file is read from the list's offset on: its bytes before the
// list are never read (here they cannot be), and the list is the one read
// through a pipe, which cannot seek. A database that ends before the list's
// offset holds an empty list either way.
TEST_F(Environments, ListsAreReadFromTheirOffset) {
  for (const LanguageEntry& entry : kLanguageTable) {
    if (entry.startOffset == 0) continue;
    SCOPED_TRACE(entry.letter);
    const std::string letter(1, entry.letter);
    std::string list;
    for (int i = 0; i < 40; ++i) {
      list += encodeRecord(entry, {"ab" + std::to_string(i), "\xB0\xA1", "x", "", "9"});
    }
    list += encodeListEnd();
    for (bool reachesList : {true, false}) {
      const std::string db = reachesList ? std::string(entry.startOffset, '\0') + list
                                         : std::string(entry.startOffset / 2, 'z');
      writeFile(path("db"), db);
      RunResult piped;
      std::string pipedList;
      {
        ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
        pid_t pid = start({path("fifo"), path("piped"), letter});
        int fifo = open(path("fifo").c_str(), O_WRONLY);
        ASSERT_GE(fifo, 0);
        ASSERT_EQ(write(fifo, db.data(), db.size()), static_cast<ssize_t>(db.size()));
        close(fifo);
        piped = finish(pid);
        fs::remove(path("fifo"));
        pipedList = readFile(path("piped"));
      }
      Environment shim({{"LD_PRELOAD", SONGCONV_FAULT_SHIM},
                        {"SONGCONV_FAIL_READS_BEFORE", std::to_string(entry.startOffset)}});
      RunResult r = run({path("db"), path("out"), letter});
      EXPECT_EQ(piped.status, 0);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, piped.err);
      EXPECT_EQ(readFile(path("out")), pipedList);
      EXPECT_EQ(r.err.ends_with(reachesList ? "Total= 40\n" : "Total= 0\n"), true) << r.err;
    }
  }
}

// A chain of as many links as the system follows (40) works as the system
// does; one more is refused with its reason.
TEST_F(Environments, LinkChainsAsLongAsTheSystemFollows) {
  writeFile(path("db"), kJRecord);
  writeFile(path("target"), "the old list");
  fs::create_symlink("target", path("link40"));
  for (int i = 39; i >= 0; --i) {
    fs::create_symlink("link" + std::to_string(i + 1), path("link" + std::to_string(i)));
  }
  // link1 is 40 links from the target, link0 41.
  struct stat st;
  ASSERT_EQ(stat(path("link1").c_str(), &st), 0);
  ASSERT_NE(stat(path("link0").c_str(), &st), 0);
  ASSERT_EQ(errno, ELOOP);
  RunResult r = run({path("db"), path("link1"), "J"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kProgressJ + "Total= 1\n");
  EXPECT_EQ(readFile(path("target")), kJList);
  EXPECT_TRUE(fs::is_symlink(path("link1")));

  writeFile(path("target"), "the old list");
  r = run({path("db"), path("link0"), "J"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "songconv: " + path("link0").string() + ": Too many levels of symbolic links\n");
  EXPECT_EQ(readFile(path("target")), "the old list");
}

// What a user could not write is refused before any work: a read-only file,
// a folder the user may not change, a sticky folder that keeps others' files;
// the message names the folder when that is the cause. Root may write a
// read-only file, as the system lets it: as root the runs are made as nobody.
TEST_F(Environments, FilesAndFoldersTheUserCannotChangeAreRefusedFirst) {
  bool root = geteuid() == 0;
  uid_t user = root ? 65534 : static_cast<uid_t>(-1);
  writeFile(path("db"), kJRecord);
  fs::permissions(dir_, fs::perms::all);
  fs::permissions(path("db"), fs::perms::all);
  fs::create_directory(path("locked"));
  fs::create_directory(path("sticky"));
  writeFile(path("read-only"), "the old list");
  writeFile(path("locked/out"), "the old list");
  writeFile(path("sticky/out"), "the old list");
  fs::permissions(path("locked/out"), fs::perms::all);
  fs::permissions(path("sticky/out"), fs::perms::all);
  if (root) {
    ASSERT_EQ(chown(path("read-only").c_str(), 65534, 65534), 0);
  }
  fs::permissions(path("read-only"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(path("locked"), fs::perms::all & ~fs::perms::owner_write &
                                      ~fs::perms::group_write & ~fs::perms::others_write);
  fs::permissions(path("sticky"), fs::perms::all | fs::perms::sticky_bit);
  struct Case {
    std::string out;
    std::string message;
    bool needsRoot;
  };
  const Case cases[] = {
      {path("read-only"), path("read-only").string() + ": Permission denied", false},
      {path("locked/out"), path("locked").string() + "/: Permission denied", false},
      {path("locked/new"), path("locked").string() + "/: Permission denied", false},
      {path("sticky/out"), path("sticky").string() + "/: Operation not permitted", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    if (c.needsRoot && !root) continue;  // the file must belong to another user
    RunResult r = finish(start({path("db"), c.out, "J"}, "", "", false, user));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "songconv: " + c.message + "\n");
  }
  EXPECT_EQ(readFile(path("read-only")), "the old list");
  EXPECT_EQ(readFile(path("locked/out")), "the old list");
  EXPECT_EQ(readFile(path("sticky/out")), "the old list");
  EXPECT_EQ(strayFiles({"db", "locked", "sticky", "read-only"}), std::vector<std::string>{});
  fs::permissions(path("locked"), fs::perms::all);
  if (root) {
    // Root replaces a read-only file, as a shell's ">" lets it write one.
    EXPECT_EQ(run({path("db"), path("read-only"), "J"}).status, 0);
    EXPECT_EQ(readFile(path("read-only")), kJList);
  }
}

// A run killed (SIGKILL: nothing can catch it) as the finished list is put
// in place. A new output is linked in under its own name in one step, with
// no rename: killed then, there is nothing at all. An existing one is
// replaced by a rename from a short name beside it: killed just before the
// rename, the old file is as it was, and the complete new list is left under
// that short name, as the README and the man page say.
TEST_F(Environments, KilledWhileCommittingLeavesAtMostTheCompleteCopy) {
  writeFile(path("db"), kJRecord);
  struct Case {
    const char* fault;
    bool existing;
    int status;
    std::string out;  // "": no output file
    bool copyLeft;
  };
  for (const Case& c : {Case{"SONGCONV_KILL_AT_LINK", false, -1, "", false},
                        Case{"SONGCONV_KILL_AT_RENAME", false, 0, kJList, false},
                        Case{"SONGCONV_KILL_AT_LINK", true, -1, "the old list", false},
                        Case{"SONGCONV_KILL_AT_RENAME", true, -1, "the old list", true}}) {
    SCOPED_TRACE(std::string(c.fault) + (c.existing ? ", replacing" : ", new"));
    fs::remove(path("out"));
    if (c.existing) writeFile(path("out"), "the old list");
    RunResult r;
    {
      Environment shim = faultShim(c.fault);
      r = run({path("db"), path("out"), "J"});
    }
    EXPECT_EQ(r.status, c.status);
    if (c.out.empty()) {
      EXPECT_FALSE(fs::exists(path("out")));
    } else {
      EXPECT_EQ(readFile(path("out")), c.out);
    }
    std::vector<std::string> stray = strayFiles({"db", "out"});
    if (!c.copyLeft) {
      EXPECT_EQ(stray, std::vector<std::string>{});
      continue;
    }
    ASSERT_EQ(stray.size(), 1u);
    EXPECT_EQ(stray[0].rfind(".songconv-", 0), 0u) << stray[0];
    EXPECT_EQ(stray[0].size(), 16u) << stray[0];
    EXPECT_EQ(readFile(path(stray[0])), kJList);
    fs::remove(path(stray[0]));
  }
}

// A folder sync that fails after the rename (or the link of a new output):
// the new list is in place, and the message says what a crash may do, to an
// old file or to a new one; the status says that a step failed.
TEST_F(Environments, FailedFolderSyncSaysTheListIsInPlace) {
  writeFile(path("db"), kJRecord);
  for (bool existing : {true, false}) {
    for (bool named : {false, true}) {
      SCOPED_TRACE(std::string(existing ? "replacing" : "new") + (named ? ", named" : ""));
      fs::remove(path("out"));
      if (existing) writeFile(path("out"), "the old list");
      RunResult r;
      {
        Environment shim({{"LD_PRELOAD", SONGCONV_FAULT_SHIM},
                          {"SONGCONV_FAIL_FOLDER_SYNC", "1"},
                          {named ? "SONGCONV_NO_TMPFILE" : "SONGCONV_NONE", "1"}});
        r = run({path("db"), path("out"), "J"});
      }
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, kProgressJ + "songconv: " + dir_.string() +
                           "/: Input/output error; the new list is in place, but a crash may " +
                           (existing ? "bring back the old one" : "lose it") + "\nTotal= 1\n");
      EXPECT_EQ(readFile(path("out")), kJList);
      EXPECT_EQ(strayFiles({"db", "out"}), std::vector<std::string>{});
    }
  }
}

// The ACL of a file as text, "" when it has none that the file system shows.
std::string aclText(const std::string& file, acl_type_t type) {
  acl_t acl = acl_get_file(file.c_str(), type);
  if (acl == nullptr) return "";
  char* text = acl_to_any_text(acl, nullptr, ',', 0);
  std::string result = text != nullptr ? text : "";
  acl_free(text);
  acl_free(acl);
  return result;
}

bool setAcl(const std::string& file, acl_type_t type, const char* text) {
  acl_t acl = acl_from_text(text);
  bool ok = acl != nullptr && acl_set_file(file.c_str(), type, acl) == 0;
  if (acl != nullptr) acl_free(acl);
  return ok;
}

mode_t modeOf(const fs::path& file) {
  struct stat st;
  return stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A replaced file keeps its ACL and its extended attributes, and its mode:
// the group gains nothing through the ACL's mask.
TEST_F(Environments, ReplacedFileKeepsItsAclAndAttributes) {
  writeFile(path("db"), kJRecord);
  writeFile(path("out"), "the old list");
  ASSERT_EQ(chmod(path("out").c_str(), 0640), 0);
  if (setxattr(path("out").c_str(), "user.comment", "lists of 2026", 13, 0) != 0) {
    GTEST_SKIP() << "this file system refuses user attributes: " << std::strerror(errno);
  }
  // Nobody may write through a named entry, but the mask allows reading
  // only: the mode stays 640.
  ASSERT_TRUE(setAcl(path("out"), ACL_TYPE_ACCESS, "u::rw-,u:nobody:rw-,g::r--,m::r--,o::---"));
  std::string acl = aclText(path("out"), ACL_TYPE_ACCESS);
  ASSERT_NE(acl.find("user:nobody:rw-"), std::string::npos) << acl;
  ASSERT_EQ(modeOf(path("out")), 0640u);

  RunResult r = run({path("db"), path("out"), "J"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(path("out")), kJList);
  EXPECT_EQ(aclText(path("out"), ACL_TYPE_ACCESS), acl);
  EXPECT_EQ(modeOf(path("out")), 0640u);
  char value[64] = {};
  EXPECT_EQ(getxattr(path("out").c_str(), "user.comment", value, sizeof value), 13);
  EXPECT_STREQ(value, "lists of 2026");

  // Without an ACL, a replaced file has none either.
  writeFile(path("plain"), "the old list");
  ASSERT_EQ(chmod(path("plain").c_str(), 0604), 0);
  std::string plainAcl = aclText(path("plain"), ACL_TYPE_ACCESS);
  EXPECT_EQ(run({path("db"), path("plain"), "J"}).status, 0);
  EXPECT_EQ(aclText(path("plain"), ACL_TYPE_ACCESS), plainAcl);
  EXPECT_EQ(modeOf(path("plain")), 0604u);
}

// A user who may not give the new file the old one's group gives it their
// own: that group gets nothing (the owning group's entry is cleared), and
// every other entry stays.
TEST_F(Environments, GroupThatCannotBeKeptGetsNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user and group needs root";
  writeFile(path("db"), kJRecord);
  fs::permissions(dir_, fs::perms::all);
  fs::permissions(path("db"), fs::perms::all);
  struct Case {
    const char* name;
    const char* acl;  // "" for none
    std::string expected;
    mode_t mode;
  };
  const Case cases[] = {
      {"with ACL", "u::rw-,u:daemon:rw-,g::rw-,m::rw-,o::r--",
       "user::rw-,user:daemon:rw-,group::---,mask::rw-,other::r--", 0664},
      {"without ACL", "", "user::rw-,group::---,other::r--", 0604},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path(c.name), "the old list");
    ASSERT_EQ(chown(path(c.name).c_str(), 65534, 4321), 0);
    ASSERT_EQ(chmod(path(c.name).c_str(), 0664), 0);
    if (*c.acl != '\0') {
      ASSERT_TRUE(setAcl(path(c.name), ACL_TYPE_ACCESS, c.acl));
    }
    // As nobody, in root's group only: group 4321 cannot be kept.
    RunResult r = finish(start({path("db"), path(c.name), "J"}, "", "", false, 65534));
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat(path(c.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_NE(st.st_gid, 4321u);
    EXPECT_EQ(aclText(path(c.name), ACL_TYPE_ACCESS), c.expected);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(readFile(path(c.name)), kJList);
  }
}

// A new file in a folder with a default ACL gets what any new file there
// gets: what touch gives.
TEST_F(Environments, NewFileGetsTheFoldersDefaultAcl) {
  writeFile(path("db"), kJRecord);
  fs::create_directory(path("shared"));
  ASSERT_TRUE(setAcl(path("shared"), ACL_TYPE_DEFAULT, "u::rwx,u:nobody:rw-,g::r-x,m::rwx,o::---"));
  // As touch makes a file.
  int fd = open(path("shared/touched").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string touched = aclText(path("shared/touched"), ACL_TYPE_ACCESS);
  ASSERT_NE(touched.find("user:nobody:rw-"), std::string::npos) << touched;
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    fs::remove(path("shared/new"));
    Environment shim({{"LD_PRELOAD", SONGCONV_FAULT_SHIM},
                      {named ? "SONGCONV_NO_TMPFILE" : "SONGCONV_NONE", "1"}});
    EXPECT_EQ(run({path("db"), path("shared/new"), "J"}).status, 0);
    EXPECT_EQ(aclText(path("shared/new"), ACL_TYPE_ACCESS), touched);
    EXPECT_EQ(modeOf(path("shared/new")), modeOf(path("shared/touched")));
  }
}

// A path with control characters is shown quoted and escaped, so that every
// message is one line and no line can be forged.
TEST_F(Environments, ControlCharactersInPathsAreShownEscaped) {
  std::string tab = path("cut\tshort").string();
  writeFile(tab, kJRecord + kJRecord.substr(0, 5));
  fs::create_directory(path("esc\x1b[31m"));
  fs::permissions(path("esc\x1b[31m"), fs::perms::all & ~fs::perms::owner_write &
                                           ~fs::perms::group_write & ~fs::perms::others_write);
  struct Case {
    std::vector<std::string> args;
    std::string err;
    bool needsUser;
  };
  std::string dir = dir_.string();
  const Case cases[] = {
      {{path("x\nTotal= 999"), path("out"), "J"},
       "songconv: \"" + dir + "/x\\nTotal= 999\": No such file or directory\n",
       false},
      {{tab, path("out"), "J"},
       kProgressJ + "songconv: \"" + dir + "/cut\\tshort\": database ends inside song 1, whose " +
           "record starts at byte offset " + std::to_string(kJRecord.size()) + "\nTotal= 1\n",
       false},
      {{tab, path("esc\x1b[31m/out"), "J"},
       "songconv: \"" + dir + "/esc\\x1b[31m/\": Permission denied\n",
       true},
      {{tab, path("none\x7f\r/out"), "J"},
       "songconv: \"" + dir + "/none\\x7f\\r/out\": No such file or directory\n",
       false},
      {{"-x\n", path("out"), "J"}, "songconv: \"-x\\n\": unknown option\n", false},
  };
  bool root = geteuid() == 0;
  fs::permissions(dir_, fs::perms::all);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    RunResult r =
        finish(start(c.args, "", "", false, c.needsUser && root ? 65534 : static_cast<uid_t>(-1)));
    EXPECT_EQ(r.err, c.err);
  }
  fs::permissions(path("esc\x1b[31m"), fs::perms::owner_all);
}

}  // namespace
}  // namespace songconv
