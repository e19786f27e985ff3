// End-to-end runs under faults: full disks, swapped arguments, unreadable
// input and databases cut short at every byte.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cli_support.h"

namespace songconv {
namespace {

using testing::Cli;
using testing::cutShortLine;
using testing::fiveFieldLine;
using testing::fiveFieldRecord;
using testing::kBom;
using testing::kProgressJ;
using testing::readFile;
using testing::RunResult;
using testing::threeFieldRecord;
using testing::writeFile;
namespace fs = std::filesystem;

#ifndef _WIN32
// Linux only, up to CutShortSweep: /dev/full, a tmpfs mount, /proc, POSIX
// permission bits, umask and symbolic links. The Windows tests check the same
// causes in their own way.

std::string jList(int records) {
  // Each record holds 200 bytes of 'x' in its first field and four empty fields, so the size of
  // the list grows evenly with the number of records.
  std::string list;
  for (int i = 0; i < records; ++i)
    list += fiveFieldRecord(4, {std::string(200, 'x'), "", "", "", ""});
  return list;
}

TEST_F(Cli, DevFullReportsNoSpace) {
  writeFile(path("db"), jList(3));
  RunResult r = run({path("db"), "/dev/full", "J"});
  EXPECT_EQ(r.status, 1);
  // The whole of stderr is compared, so this also checks that no "Total=" line follows a failed
  // write.
  EXPECT_EQ(r.err, kProgressJ + "songconv: /dev/full: No space left on device\n");
}

TEST_F(Cli, FullFileSystemLeavesExistingOutputUnchanged) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  fs::create_directory(path("small"));
  // Root may still lack the right to mount, as in a container, so a refusal skips the test rather
  // than failing it.
  if (mount("tmpfs", path("small").c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  writeFile(path("small/out"), "the list from last time\n");
  writeFile(path("db"), jList(400));  // about 160 KB of output
  RunResult r = run({path("db"), path("small/out"), "J"});
  // The file and the folder's names must be read before the umount, which takes the tmpfs and its
  // contents away and uncovers the empty directory beneath.
  std::string kept = readFile(path("small/out"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path("small"))) names.push_back(e.path().filename());
  umount(path("small").c_str());

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            kProgressJ + "songconv: " + path("small/out").string() + ": No space left on device\n");
  EXPECT_EQ(kept, "the list from last time\n");
  // Only the old output may remain: a partly written temporary file left behind would show up here
  // as a second name.
  EXPECT_EQ(names, std::vector<std::string>{"out"});
}

TEST_F(Cli, RefusesToWriteOverTheDatabase) {
  std::string db = jList(2);
  writeFile(path("db"), db);
  fs::create_symlink("db", path("symlink"));
  // A hard link shares the database's inode but has a path of its own, so comparing paths, even
  // resolved ones, would not catch this case.
  fs::create_hard_link(path("db"), path("hardlink"));
  for (const char* out : {"db", "symlink", "hardlink"}) {
    SCOPED_TRACE(out);
    RunResult r = run({path("db"), path(out), "J"});
    EXPECT_EQ(r.status, 1);
    // No progress line comes first, so the refusal has to happen before the conversion starts.
    EXPECT_EQ(r.err, "songconv: " + path(out).string() + ": input file is output file\n");
    EXPECT_EQ(readFile(path("db")), db);
  }
  EXPECT_EQ(strayFiles({"db", "symlink", "hardlink"}), std::vector<std::string>{});
}

TEST_F(Cli, ReadFailureLeavesExistingOutputUnchanged) {
  fs::create_directory(path("dir"));
  struct Case {
    std::string db;
    std::string reason;
  };
  // Reading a process's own memory at address 0 fails with EIO, for root too.
  for (const Case& c :
       {Case{path("dir"), "Is a directory"}, Case{"/proc/self/mem", "Input/output error"}}) {
    SCOPED_TRACE(c.db);
    // Written afresh for each case, so that damage done in one cannot show up in the next.
    writeFile(path("out"), "kept");
    RunResult r = run({c.db, path("out"), "J"});
    EXPECT_EQ(r.status, 1);
    // Both inputs can be opened and fail only when read, which is why the progress line precedes
    // the error here, unlike for a database that cannot be opened.
    EXPECT_EQ(r.err, kProgressJ + "songconv: " + c.db + ": " + c.reason + "\n");
    EXPECT_EQ(readFile(path("out")), "kept");
    EXPECT_EQ(strayFiles({"dir", "out"}), std::vector<std::string>{});
  }
}

// Root reads files whatever their permission bits: as root, the run is made
// under another user.
TEST_F(Cli, UnreadableDatabase) {
  writeFile(path("db"), jList(1));
  fs::permissions(path("db"), fs::perms::none);
  // The other user must be able to search this directory and create files in it; otherwise the
  // refusal could come from the directory and not from the database's own mode.
  fs::permissions(dir_, fs::perms::all);
  // The value -1 stands for staying with the current user, in which case no preparation is needed.
  uid_t user = geteuid() == 0 ? 65534 : static_cast<uid_t>(-1);
  if (user != static_cast<uid_t>(-1)) {
    std::string reason = prepareOtherUser(user);
    if (!reason.empty()) GTEST_SKIP() << reason;
  }
  RunResult r = finish(start({path("db"), path("out"), "J"}, "", "", false, user));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "songconv: " + path("db").string() + ": Permission denied\n");
  EXPECT_EQ(strayFiles({"db"}), std::vector<std::string>{});
}

TEST_F(Cli, OutputKeepsPermissionsAndLinks) {
  writeFile(path("db"), jList(1));
  // Two input bytes make one character: 200 bytes of 0x78 become 100 times U+7878.
  std::string expected = kBom + fiveFieldLine({std::u16string(100, u'\u7878'), u"", u"", u"", u""});

  writeFile(path("existing"), "old");
  fs::permissions(path("existing"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(run({path("db"), path("existing"), "J"}).status, 0);
  EXPECT_EQ(readFile(path("existing")), expected);
  EXPECT_EQ(fs::status(path("existing")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // The run inherits this mask, so a new file asked for with 0666 ends up as 0666 & ~027 = 0640,
  // the permissions expected below.
  mode_t old = umask(027);
  RunResult r = run({path("db"), path("new"), "J"});
  // Restored before the ASSERT, which returns from the test on failure and would leave the mask
  // set for later tests in this process.
  umask(old);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(fs::status(path("new")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  writeFile(path("target"), "old");
  fs::create_symlink("target", path("link"));
  ASSERT_EQ(run({path("db"), path("link"), "J"}).status, 0);
  // Replacing the link itself by a regular file would give the right contents under this name but
  // leave the target old.
  EXPECT_TRUE(fs::is_symlink(path("link")));
  EXPECT_EQ(readFile(path("target")), expected);
}

#endif

// Cuts a list at every byte: the records wholly before the cut are written;
// a cut where the next record would begin is the list's normal end.
TEST_F(Cli, CutShortSweep) {
  // The list starts offset bytes into the database; lines[i] is the output expected for
  // records[i], and head is what comes before the first line.
  struct Case {
    const char* letter;
    uint32_t offset;
    std::vector<std::string> records;
    std::vector<std::string> lines;
    std::string head;
  };
  // In the J case the low byte comes first, so "ab" (61 62) gives U+6261. A newline turns into a
  // space and an odd last byte gets a zero high byte: "d\ne" becomes 64 20 65, hence U+2064 and
  // U+0065.
  const Case cases[] = {
      {"J",
       0,
       {fiveFieldRecord(4, {"ab", "c", "", "d\ne", "f"}), fiveFieldRecord(4, {"", "", "", "", ""}),
        fiveFieldRecord(4, {"gh", "i", "jk", "l", "m"})},
       {fiveFieldLine({u"\u6261", u"c", u"", u"\u2064\u0065", u"f"}),
        fiveFieldLine({u"", u"", u"", u"", u""}),
        fiveFieldLine({u"\u6867", u"i", u"\u6B6A", u"l", u"m"})},
       kBom},
      {"E",
       0x0F5E8C,
       {threeFieldRecord("a", "bc", "d"), threeFieldRecord("", "", ""),
        threeFieldRecord("e", "f", "gh")},
       {"\"a\",\"bc\",\"d\"\n", "\"\",\"\",\"\"\n", "\"e\",\"f\",\"gh\"\n"},
       ""},
  };
  for (const Case& c : cases) {
    std::string list;
    std::vector<size_t> ends;
    // Appends the record and notes the list's length so far, so ends[i] is the offset just past
    // record i.
    for (const std::string& rec : c.records) ends.push_back((list += rec).size());
    for (size_t cut = 0; cut <= list.size(); ++cut) {
      SCOPED_TRACE(std::string(c.letter) + " cut at " + std::to_string(cut));
      // Zero bytes fill the file up to the place where this list is expected.
      writeFile(path("db"), std::string(c.offset, '\0') + list.substr(0, cut));
      size_t whole = 0;
      while (whole < ends.size() && ends[whole] <= cut) ++whole;
      // Where the first record that is not whole begins, or the end of the list if none is
      // missing.
      size_t start = whole == 0 ? 0 : ends[whole - 1];
      // A single byte past the last whole record still counts as the normal end: if a record ends
      // at 20, cuts at 20 and 21 succeed and a cut at 22 is reported. Cuts at 0 and 1 therefore
      // give an empty list with status 0.
      bool normalEnd = cut - start <= 1;
      std::string expected = c.head;
      for (size_t i = 0; i < whole; ++i) expected += c.lines[i];

      RunResult r = run({path("db"), path("out"), c.letter});
      EXPECT_EQ(r.status, normalEnd ? 0 : 1);
      // Checked for failing runs too: a list cut short still delivers its whole records.
      EXPECT_EQ(readFile(path("out")), expected);
      std::string total = "Total= " + std::to_string(whole) + "\n";
      // The position reported is where the unfinished record begins, counted from the start of the
      // file, not where the cut falls.
      std::string cutLine = cutShortLine(path("db").string(), whole, c.offset + start);
      // Only the end of stderr is compared, leaving the progress text before it open; the total
      // follows even when the cut is reported.
      EXPECT_TRUE(r.err.ends_with(normalEnd ? total : cutLine + total)) << r.err;
    }
  }
}

}  // namespace
}  // namespace songconv
