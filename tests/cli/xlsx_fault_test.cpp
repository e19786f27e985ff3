// The workbook under faults, each run of the binary either a whole workbook
// with status 0, or status 1 with the old output kept and nothing left
// behind: the output's folder short of space by every size from half the
// workbook to two and a half times it, a full or missing temporary folder,
// out of memory, and a signal while it is written, with and without /proc.
// Linux only (tmpfs mounts, resource limits, mount namespaces).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cli_support.h"

namespace songconv {
namespace {

using testing::Cli;
using testing::fiveFieldRecord;
using testing::kJRecord;
using testing::kProgressJ;
using testing::readFile;
using testing::RunResult;
using testing::writeFile;
namespace fs = std::filesystem;

// A J list whose workbook is a few hundred KB and spans several blocks of
// the compressor: texts that do not pack to nothing.
std::string varied(int records) {
  std::string list;
  uint32_t seed = 12345;
  for (int i = 0; i < records; ++i) {
    std::string text;
    for (int k = 0; k < 40; ++k) {
      seed = seed * 1103515245 + 12345;
      text += static_cast<char>('a' + (seed >> 16) % 26);
    }
    list += fiveFieldRecord(4, {text, std::to_string(i), "", "", ""});
  }
  return list + testing::listEnd();
}

class XlsxFaults : public Cli {
 protected:
  // Mounts a tmpfs of size bytes at folder; false (the test skipped) where
  // that cannot be done.
  bool mountSmall(const std::string& name, size_t size) {
    fs::create_directory(path(name));
    std::string options = "size=" + std::to_string(size);
    return mount("tmpfs", path(name).c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  void unmount(const std::string& name) {
    umount(path(name).c_str());
    fs::remove(path(name));
  }
  std::vector<std::string> namesIn(const std::string& name) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path(name))) names.push_back(e.path().filename());
    return names;
  }
};

// The output's folder holds the old output and room for the new workbook
// times each factor from 0.5 to 2.5: short of it, the run fails with the
// system's reason for the output, the old output as it was and nothing
// beside it; with room, the workbook is whole (the bytes of a run with room
// to spare).
TEST_F(XlsxFaults, OutputFolderShortOfSpace) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  writeFile(path("db"), varied(20000));
  ASSERT_EQ(run({"--xlsx", path("db"), path("want.xlsx"), "J"}).status, 0);
  const std::string want = readFile(path("want.xlsx"));
  ASSERT_GT(want.size(), 300000u);
  const std::string old = "the old list";
  for (int tenths = 5; tenths <= 25; ++tenths) {
    SCOPED_TRACE(std::to_string(tenths / 10.0) + " times the workbook");
    if (!mountSmall("small", want.size() * tenths / 10)) GTEST_SKIP() << std::strerror(errno);
    writeFile(path("small/out.xlsx"), old);
    RunResult r = run({"--xlsx", path("db"), path("small/out.xlsx"), "J"});
    const std::string got = readFile(path("small/out.xlsx"));
    const std::vector<std::string> left = namesIn("small");
    unmount("small");
    EXPECT_EQ(left, std::vector<std::string>{"out.xlsx"});
    if (r.status == 0) {
      EXPECT_EQ(r.err, kProgressJ + "Total= 20000\n");
      EXPECT_TRUE(got == want) << "a workbook of " << got.size() << " bytes";
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, kProgressJ + "songconv: " + path("small/out.xlsx").string() +
                           ": No space left on device\n");
      EXPECT_EQ(got, old);
    }
    // Without room for the workbook it cannot be written; with half as
    // much again it always is.
    if (tenths < 10) {
      EXPECT_EQ(r.status, 1);
    }
    if (tenths >= 15) {
      EXPECT_EQ(r.status, 0);
    }
  }
}

// A full device, a temporary folder that is full or missing, and standard
// output that is a full device: each its status, and nothing left behind.
TEST_F(XlsxFaults, FullAndMissingFolders) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  writeFile(path("db"), varied(2000));
  ASSERT_EQ(run({"--xlsx", path("db"), path("want.xlsx"), "J"}).status, 0);
  const std::string want = readFile(path("want.xlsx"));
  ASSERT_TRUE(mountSmall("fulltmp", 4096));
  writeFile(path("fulltmp/filler"), std::string(4096, 'x'));
  struct Case {
    std::string tmpdir;
    std::string out;
    int status;
    std::string err;
  };
  const std::string total = kProgressJ + "Total= 2000\n";
  const Case cases[] = {
      {path("fulltmp").string(), path("out.xlsx").string(), 0, total},
      {path("no-such-folder").string(), path("out.xlsx").string(), 0, total},
      {"", "/dev/full", 1, kProgressJ + "songconv: /dev/full: No space left on device\n"},
      {path("fulltmp").string(), path("fulltmp/out.xlsx").string(), 1,
       kProgressJ + "songconv: " + path("fulltmp/out.xlsx").string() +
           ": No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir + " " + c.out);
    if (!c.tmpdir.empty()) setenv("TMPDIR", c.tmpdir.c_str(), 1);
    RunResult r = run({"--xlsx", path("db"), c.out, "J"});
    unsetenv("TMPDIR");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.status == 0) {
      EXPECT_TRUE(readFile(c.out) == want);
    }
    EXPECT_EQ(namesIn("fulltmp"), std::vector<std::string>{"filler"});
    fs::remove(path("out.xlsx"));
  }
  unmount("fulltmp");
  EXPECT_EQ(strayFiles({"db", "want.xlsx"}), std::vector<std::string>{});
}

#if !defined(__SANITIZE_ADDRESS__)
// The database on standard input through a pipe, fed from file by a
// process of its own (in a run's child, before the program starts).
void standardInputPipedFrom(const std::string& file) {
  int ends[2];
  if (pipe(ends) != 0) _exit(125);
  if (fork() == 0) {
    close(ends[0]);
    int in = open(file.c_str(), O_RDONLY);
    char block[65536];
    ssize_t count;
    while (in >= 0 && (count = read(in, block, sizeof block)) > 0) {
      if (write(ends[1], block, static_cast<size_t>(count)) != count) break;
    }
    _exit(0);
  }
  dup2(ends[0], 0);
  close(ends[0]);
  close(ends[1]);
}

// Out of memory: the message names the file whose reading or writing ran
// out, the status is 1, the old output stays, never an abort. The workbook
// is the output's writing, whatever the database; a database read whole
// (every list from a pipe or a device) is its reading. Allocations of 1 MiB
// or more fail (the fault shim), or the address space is held to 1 GiB.
// Not with AddressSanitizer, whose allocator the shim cannot stand in for
// and whose shadow memory alone takes more address space than the limit.
TEST_F(XlsxFaults, OutOfMemoryNamesTheFileThatRanOut) {
  writeFile(path("db"), varied(60000));
  const std::string db = path("db");
  const std::string out = path("out.xlsx");
  struct Case {
    std::vector<std::string> args;
    bool piped;        // the database on standard input, through a pipe
    bool smallMemory;  // the address space held, instead of the shim
    std::string named;
  };
  const Case cases[] = {
      {{"--xlsx", db, out, "J"}, false, false, out},
      {{"--xlsx", "--all", db, out}, false, false, out},
      {{"--xlsx", "-", out, "J"}, true, false, out},
      {{"--xlsx", "--all", "-", out}, true, false, "-"},
      {{"--xlsx", "--all", "/dev/zero", out}, false, true, "/dev/zero"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& arg : c.args) trace += arg + " ";
    SCOPED_TRACE(trace + (c.piped ? "(piped)" : ""));
    writeFile(out, "the old list");
    pid_t pid = startPrepared(c.args, [&] {
      captureStreams();
      if (c.piped) standardInputPipedFrom(db);
      if (c.smallMemory) {
        struct rlimit limit {
          rlim_t{1} << 30, rlim_t{1} << 30
        };
        setrlimit(RLIMIT_AS, &limit);
      } else {
        setenv("LD_PRELOAD", SONGCONV_ALLOC_SHIM, 1);
        setenv("SONGCONV_FAIL_ALLOCS_FROM", "1048576", 1);
      }
    });
    RunResult r = finish(pid);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("songconv: " + c.named + ": Cannot allocate memory\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Cannot allocate memory"), r.err.rfind("Cannot allocate memory"));
    EXPECT_EQ(readFile(out), "the old list");
    EXPECT_EQ(strayFiles({"db", "out.xlsx"}), std::vector<std::string>{});
  }
}
#endif

// Every list of a database file is read from the file, each from its
// offset: a file of 1.5 GB (its lists ended, the rest a hole) in an address
// space of 512 MiB gives its workbook, as a small file does. Not with
// AddressSanitizer, whose shadow memory takes more than that.
#if !defined(__SANITIZE_ADDRESS__)
TEST_F(XlsxFaults, EveryListOfALargeFileInLittleMemory) {
  // The same name and time, so that the two workbooks' titles and times agree.
  const std::string lists = kJRecord + testing::listEnd();
  const std::string small = path("small").string() + "/lists.db";
  const std::string big = path("big").string() + "/lists.db";
  fs::create_directory(path("small"));
  fs::create_directory(path("big"));
  writeFile(small, lists);
  writeFile(big, lists);
  ASSERT_EQ(truncate(big.c_str(), off_t{1536} << 20), 0);
  const struct timespec times[2] = {{1620284889, 0}, {1620284889, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, small.c_str(), times, 0), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, big.c_str(), times, 0), 0);
  RunResult fromSmall = run({"--xlsx", "--all", small, path("small.xlsx")});
  ASSERT_EQ(fromSmall.status, 0) << fromSmall.err;
  pid_t pid = startPrepared({"--xlsx", "--all", big, path("big.xlsx")}, [this] {
    captureStreams();
    struct rlimit limit {
      rlim_t{512} << 20, rlim_t{512} << 20
    };
    setrlimit(RLIMIT_AS, &limit);
  });
  RunResult fromBig = finish(pid);
  EXPECT_EQ(fromBig.status, 0) << fromBig.err;
  EXPECT_EQ(fromBig.err, fromSmall.err);
  EXPECT_TRUE(readFile(path("big.xlsx")) == readFile(path("small.xlsx")));
}
#endif

// From a pipe or a device, every list's database is read whole, as the page
// reads one, up to 1 GiB: past that the run stops and says so, status 1,
// the old output kept.
TEST_F(XlsxFaults, EveryListFromAPipeUpTo1GiB) {
  writeFile(path("out.xlsx"), "the old list");
  RunResult r = run({"--xlsx", "--all", "/dev/zero", path("out.xlsx")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "songconv: /dev/zero: more than 1 GiB, the most that --xlsx --all reads from a pipe "
            "(give the database as a file)\n");
  EXPECT_EQ(readFile(path("out.xlsx")), "the old list");
  EXPECT_EQ(strayFiles({"out.xlsx"}), std::vector<std::string>{});
}

// A run stopped by SIGTERM or SIGHUP while it writes the workbook leaves the
// old output and nothing else, in the output's folder or the temporary one,
// with /proc or without it (a mount namespace without it), its temporary
// file unnamed or, where the file system has no unnamed files, named. The
// database is a pipe filled in part, so the run waits in the middle.
TEST_F(XlsxFaults, SignalLeavesNothingBehind) {
  if (geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
  const std::string list = varied(3000);
  fs::create_directory(path("tmp"));
  struct Case {
    bool proc;
    bool named;
    int sig;
  };
  for (const Case& c :
       {Case{true, false, SIGTERM}, Case{true, true, SIGTERM}, Case{false, false, SIGTERM},
        Case{false, true, SIGTERM}, Case{false, true, SIGHUP}}) {
    SCOPED_TRACE(std::string(c.proc ? "with /proc, " : "without /proc, ") +
                 (c.named ? "named, " : "unnamed, ") + strsignal(c.sig));
#if defined(__SANITIZE_ADDRESS__)
    // LeakSanitizer stops a process that has no /proc at its exit.
    if (!c.proc) continue;
#endif
    writeFile(path("out.xlsx"), "the old list");
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    const std::string tmp = path("tmp").string();
    pid_t pid = startPrepared({"--xlsx", path("fifo"), path("out.xlsx"), "J"}, [&] {
      captureStreams();
      setenv("TMPDIR", tmp.c_str(), 1);
      if (c.named) {
        setenv("LD_PRELOAD", SONGCONV_FAULT_SHIM, 1);
        setenv("SONGCONV_NO_TMPFILE", "1", 1);
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
      }
      if (!c.proc) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            umount2("/proc", MNT_DETACH) != 0) {
          _exit(125);
        }
      }
    });
    // The run opens the pipe once it has started; a run that failed to start
    // never does, which must not hold the test up.
    int fifo = -1;
    for (int i = 0; i < 500 && fifo < 0; ++i) {
      fifo = open(path("fifo").c_str(), O_WRONLY | O_NONBLOCK);
      if (fifo < 0) usleep(10000);
    }
    if (fifo < 0) kill(pid, SIGKILL);
    ASSERT_GE(fifo, 0) << finish(pid).err;
    fcntl(fifo, F_SETFL, 0);
    // Half the list: the run has begun the workbook and waits for the rest.
    ASSERT_EQ(write(fifo, list.data(), list.size() / 2), static_cast<ssize_t>(list.size() / 2));
    EXPECT_NE(temporaryFileOf(pid, "fifo"), "");
    kill(pid, c.sig);
    RunResult r = finish(pid);
    close(fifo);
    fs::remove(path("fifo"));
    EXPECT_EQ(r.status, -1) << r.err;
    EXPECT_EQ(readFile(path("out.xlsx")), "the old list");
    EXPECT_EQ(strayFiles({"out.xlsx", "tmp"}), std::vector<std::string>{});
    EXPECT_EQ(namesIn("tmp"), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace songconv
