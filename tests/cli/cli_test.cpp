// End-to-end runs of the songconv binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.h"
#include "text/kernel.h"

namespace songconv {
namespace {

using testing::Cli;
using testing::cutShortLine;
using testing::kJRecord;
using testing::kProgressJ;
using testing::kUsage;
using testing::RunResult;
namespace fs = std::filesystem;
using testing::databaseAt;
using testing::fiveFieldLine;
using testing::fiveFieldRecord;
using testing::kBom;
using testing::readFile;
using testing::threeFieldRecord;
using testing::writeFile;

// The runs give no argument, then one, two and four positional ones, so the count of three is
// missed from both sides. Wrong usage ends with status 2 and puts the usage text on standard
// output, with nothing on standard error.
TEST_F(Cli, WrongNumberOfArgumentsPrintsUsage) {
  writeFile(path("db"), "");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {path("db")}, {path("db"), path("out")}, {path("db"), path("out"), "C", "x"}}) {
    RunResult r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "");
  }
  // The argument names the files the test made itself; an empty answer means that no run left an
  // output file behind.
  EXPECT_EQ(strayFiles({"db"}), std::vector<std::string>{});
}

TEST_F(Cli, HelpAndVersion) {
  for (const char* flag : {"-h", "--help"}) {
    RunResult r = run({flag});
    EXPECT_EQ(r.status, 0);
    // Only the beginning is compared: the help opens with the same usage text that wrong usage
    // prints, and goes on from there.
    EXPECT_EQ(r.out.substr(0, kUsage.size()), kUsage);
    // Each text starts with a line feed, so it matches only at the start of a line and not in the
    // middle of another option's description.
    for (const char* line : {"\n  C  GBK text", "\n  E  three-column 8-bit", "\n  F  raw copy",
                             "\n  V  Vietnamese letter code", "\n  5  raw copy"}) {
      EXPECT_NE(r.out.find(line), std::string::npos) << line;
    }
    for (const char* line :
         {"\n  --csv  standard CSV", "\n  --bom  with --csv", "\n  --xlsx an Excel workbook",
          "\n  --all  with --xlsx", "\n  --header NAMES\n", "\n  --     ends", "\n  -h, --help\n",
          "\nOn their own:\n  --lists\n", "\n  --kernels\n", "\n  --version\n", "\n  --letter\n"}) {
      EXPECT_NE(r.out.find(line), std::string::npos) << line;
    }
    // Every option's help begins in one column: beside a short name, under
    // a long one.
    std::istringstream text(r.out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    // Each line is looked at together with the one after it, so the loop stops one short of the
    // end. Writing i + 1 on the left also keeps an empty help text from wrapping the unsigned
    // size.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      const std::string& line = lines[i];
      // With position 0, rfind tests only the start of the line, so this skips whatever isn't an
      // option line.
      if (line.rfind("  -", 0) != 0) continue;
      // Help texts begin at index 9. In "  --csv  standard CSV" the name ends at index 6, index 8
      // is a space and index 9 is the "s". "  --header NAMES" has a letter at index 8, so its help
      // must start at index 9 of the next line. The size test comes first because "  --lists" is
      // just 9 characters long and has no index 9.
      if (line.size() > 9 && line[8] == ' ') {
        EXPECT_NE(line[9], ' ') << line;
      } else {
        EXPECT_EQ(lines[i + 1].find_first_not_of(' '), 9u) << line;
      }
    }
    EXPECT_NE(r.out.find("E is read\n         as Windows-1252"), std::string::npos);
    EXPECT_NE(r.out.find("\n   or: "), std::string::npos);
    EXPECT_NE(r.out.find(" --xlsx --all <in file> <out file>\n"), std::string::npos);
    EXPECT_NE(r.out.find(" --lists | --kernels | --version\n"), std::string::npos);
    // The three usage lines, one line per letter, twenty-five lines on the
    // options.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 37);
  }
  RunResult v = run({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out.rfind("songconv ", 0), 0u);
}

// Sets an environment variable for the runs of one test (each test is its
// own process) and puts back what was there.
class ScopedVariable {
 public:
  // Copies the old value at once, because the pointer getenv returns may no longer hold it after
  // the variable is changed.
  explicit ScopedVariable(const char* name) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
  }
  // Runs however the test ends, also when a failed ASSERT returns early, so the old value is put
  // back without a call in the test.
  ~ScopedVariable() {
    if (old_) {
      set(*old_);
    } else {
      unset();
    }
  }
  void set(const std::string& value) {
#ifdef _WIN32
    _putenv_s(name_, value.c_str());
#else
    // The last argument makes setenv replace a value that is already there; with 0 it would leave
    // the old one in place.
    setenv(name_, value.c_str(), 1);
#endif
  }
  void unset() {
#ifdef _WIN32
    // On Windows an empty value removes the variable, so there set("") and unset() come to the
    // same thing.
    _putenv_s(name_, "");
#else
    unsetenv(name_);
#endif
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  // Empty when the variable was not set at all, which is different from set to an empty text: the
  // destructor unsets in the first case and sets in the second.
  std::optional<std::string> old_;
};

// --lists names every list's letter and --kernels every kernel built in,
// one a line, whatever SONGCONV_KERNEL says; anything after either is wrong
// usage, and neither writes a file.
TEST_F(Cli, ListsAndKernels) {
  ScopedVariable variable("SONGCONV_KERNEL");
  // The macro is used as a value here, so it must be defined in every build, as 0 where the x86
  // kernels are left out.
  const std::string kernels = std::string("portable\n") + (SONGCONV_X86_KERNELS ? "avx512\n" : "");
  // "avx9" is no kernel, and --version refuses it with status 2 (KernelForcedByTheEnvironment).
  // Status 0 here shows that these two options answer without that check.
  for (const char* kernel : {"", "avx9"}) {
    variable.set(kernel);
    RunResult lists = run({"--lists"});
    EXPECT_EQ(lists.status, 0);
    std::string letters;
    for (char letter : testing::tableLetters()) letters += std::string(1, letter) + "\n";
    EXPECT_EQ(lists.out, letters);
    EXPECT_EQ(lists.err, "");
    RunResult built = run({"--kernels"});
    EXPECT_EQ(built.status, 0);
    EXPECT_EQ(built.out, kernels);
    EXPECT_EQ(built.err, "");
  }
  // The loop leaves "avx9" behind; without this the complaint about the kernel could get in the
  // way of the argument errors tested next.
  variable.unset();
  writeFile(path("db"), kJRecord);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The message names the first argument that is one too many, so "db" stands for all three that
  // follow --lists. When another option comes first, it is --lists itself that is refused. An
  // empty argument is still an argument and shows as nothing between the colons.
  const Case cases[] = {
      {{"--lists", "x"}, "songconv: x: unexpected argument\n"},
      {{"--kernels", "--lists"}, "songconv: --lists: unexpected argument\n"},
      {{"--lists", "db", "out", "J"}, "songconv: db: unexpected argument\n"},
      {{"--csv", "--lists"}, "songconv: --lists: only on its own\n"},
      {{"--version", "x"}, "songconv: x: unexpected argument\n"},
      {{"--kernels", ""}, "songconv: : unexpected argument\n"},
  };
  for (const Case& c : cases) {
    // Reads args[1] unchecked, so a case added above needs at least two arguments.
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out.rfind("Usage: ", 0), 0u) << r.out;
  }
  EXPECT_EQ(strayFiles({"db"}), std::vector<std::string>{});
}

// SONGCONV_KERNEL forces a kernel that this CPU runs, and --version names
// the kernel in use; an unknown name or a kernel the CPU does not run is
// wrong usage, and nothing is converted.
TEST_F(Cli, KernelForcedByTheEnvironment) {
  ScopedVariable variable("SONGCONV_KERNEL");
  // Detected in the test's own process, on the machine that also runs the binary, so the loop
  // below can tell which kernels must work and which must be refused.
  const CpuFeatures features = detectCpuFeatures();
  for (Kernel kernel : kKernels) {
    SCOPED_TRACE(kernelName(kernel));
    variable.set(kernelName(kernel));
    RunResult r = run({"--version"});
    if (kernelRuns(kernel, features)) {
      EXPECT_EQ(r.status, 0);
      // The line feeds on both sides make the whole line match, so a longer kernel name that
      // merely begins the same would fail.
      EXPECT_NE(r.out.find(std::string("\nconversion kernel: ") + kernelName(kernel) + "\n"),
                std::string::npos);
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, std::string("songconv: SONGCONV_KERNEL: the ") + kernelName(kernel) +
                           " kernel does not run on this CPU\n");
    }
  }
  // A database that converts well, so that a refused conversion below is down to the variable
  // alone.
  writeFile(path("db"), kJRecord);
  // An unknown name is shown in quotation marks, escaped as paths are, so
  // that the message stays one line.
  struct Unknown {
    std::string value;
    std::string shown;
  };
  for (const Unknown& c : {Unknown{"avx9", "\"avx9\""}, Unknown{"portable\n", "\"portable\\n\""},
                           Unknown{"\x1b[2Jx", "\"\\x1b[2Jx\""}}) {
    variable.set(c.value);
    // Both a run that only reports and a real conversion must stop at the bad value. Standard
    // output stays empty: unlike wrong arguments, a wrong variable doesn't print the usage text.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, {path("db"), path("out"), "J"}}) {
      RunResult r = run(args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "songconv: SONGCONV_KERNEL: unknown kernel " + c.shown +
                           " (known: portable, avx512)\n");
    }
  }
  EXPECT_EQ(strayFiles({"db"}), std::vector<std::string>{});
  // Unset, or set to nothing: this CPU's fastest.
  const std::string fastest =
      std::string("\nconversion kernel: ") + kernelName(fastestKernel(features)) + "\n";
  variable.set("");
  EXPECT_NE(run({"--version"}).out.find(fastest), std::string::npos);
  variable.unset();
  EXPECT_NE(run({"--version"}).out.find(fastest), std::string::npos);
}

// SONGCONV_THREADS chooses whether the list is written on a thread of its
// own (2) or not (1), the same bytes either way; any other value is wrong
// usage, and nothing is converted.
TEST_F(Cli, ThreadsForcedByTheEnvironment) {
  ScopedVariable variable("SONGCONV_THREADS");
  writeFile(path("db"), kJRecord);
  // The empty value counts as not set and must work like the two valid ones.
  for (const char* threads : {"1", "2", ""}) {
    SCOPED_TRACE(threads);
    variable.set(threads);
    RunResult r = run({path("db"), path("out"), "J"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kProgressJ + "Total= 1\n");
    EXPECT_EQ(readFile(path("out")), testing::kJList);
  }
  // The good runs wrote this file; it has to go before the refused runs, or the last check would
  // find it and blame them.
  fs::remove(path("out"));
  // These lie just outside the range or only resemble a valid value: "12" begins with a 1, and "
  // 1" would pass a number parser that skips blanks. The text has to match as a whole.
  for (const char* value : {"0", "3", "12", "two", " 1"}) {
    SCOPED_TRACE(value);
    variable.set(value);
    RunResult r = run({path("db"), path("out"), "J"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("songconv: SONGCONV_THREADS: not 1 or 2: \"") + value + "\"\n");
  }
  EXPECT_EQ(strayFiles({"db"}), std::vector<std::string>{});
}

TEST_F(Cli, UnknownLanguage) {
  writeFile(path("db"), "");
  struct Case {
    std::string letter;
    std::string message;
  };
  // C is a list but "c" is not, so case matters. An unknown list ends with status 1 and a message
  // on standard output, where a wrong number of arguments gives status 2. The empty letter leaves
  // the message with its trailing space.
  for (const Case& c : {Case{"c", "Unknown language c\n"}, Case{"x", "Unknown language x\n"},
                        Case{"", "Unknown language \n"}}) {
    RunResult r = run({path("db"), path("out"), c.letter});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.message);
  }
  EXPECT_EQ(strayFiles({"db"}), std::vector<std::string>{});
}

// A database holding a one-record list for every letter at its offset.
std::string everyListDatabase() {
  // Zero bytes up to the farthest list's offset, with 64 more as room for that list.
  std::string db(0x11EB87 + 64, '\0');
  // Overwrites as many bytes as the list has, so nothing after it moves and the other offsets stay
  // right.
  auto place = [&db](uint32_t offset, const std::string& list) {
    db.replace(offset, list.size(), list);
  };
  // The five lists at offset 0 share it: a record of each tag in turn would
  // end every other list, so only J's record stands there; the others start
  // with a foreign tag.
  place(0, fiveFieldRecord(4, {"ab", "", "", "", ""}) + testing::listEnd());
  // This offset and the next two are where C, E and V are read from, as the progress lines in the
  // test below show.
  place(0x08BAFF, fiveFieldRecord(2, {"\xB0\xA1", "b", "", "", ""}) + testing::listEnd());
  place(0x0F5E8C, threeFieldRecord("e1", "e2", "e3") + testing::listEnd());
  place(0x11EB87, fiveFieldRecord(1, {"\xAC", "", "", "", ""}) + testing::listEnd());
  return db;
}

TEST_F(Cli, ExportsEveryLetterWithProgressAndTotal) {
  writeFile(path("db"), everyListDatabase());
  struct Case {
    std::string letter;
    std::string progress;
    std::string output;
    int total;
  };
  // F, K, S and 5 are read from offset 0 like J, meet J's record with its foreign tag and end at
  // once: total 0 and a file of just the byte order mark. E's output has no such mark.
  // "Vietnamese" is taken as V.
  const Case cases[] = {
      {"C", "0 songs (C), read from 0x08baff\n",
       kBom + fiveFieldLine({u"\u554A", u"b", u"", u"", u""}), 1},
      {"E", "0 songs (E), read from 0x0f5e8c\n", "\"e1\",\"e2\",\"e3\"\n", 1},
      {"F", "0 songs (F), read from 0x000000\n", kBom, 0},
      {"J", "0 songs (J), read from 0x000000\n",
       kBom + fiveFieldLine({u"\u6261", u"", u"", u"", u""}), 1},
      {"K", "0 songs (K), read from 0x000000\n", kBom, 0},
      {"S", "0 songs (S), read from 0x000000\n", kBom, 0},
      {"V", "0 songs (V), read from 0x11eb87\n",
       kBom + fiveFieldLine({u"\u0111", u"", u"", u"", u""}), 1},
      {"Vietnamese", "0 songs (V), read from 0x11eb87\n",
       kBom + fiveFieldLine({u"\u0111", u"", u"", u"", u""}), 1},
      {"5", "0 songs (5), read from 0x000000\n", kBom, 0},
  };
  // A case for each list of the table: a new list needs its own.
  std::string covered;
  for (const Case& c : cases) {
    // Leaves out "Vietnamese", which would otherwise count V a second time.
    if (c.letter.size() == 1) covered += c.letter;
  }
  // Compares the order as well as the letters, so the cases above must stand in the table's order.
  EXPECT_EQ(covered, testing::tableLetters());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letter);
    RunResult r = run({path("db"), path("out.txt"), c.letter});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.progress + "Total= " + std::to_string(c.total) + "\n");
    EXPECT_EQ(readFile(path("out.txt")), c.output);
  }
}

#ifndef _WIN32
// Linux only: a named pipe made by mkfifo, written by a forked process.
TEST_F(Cli, DatabaseThroughAPipeIsReadForwardToItsList) {
  std::string db = everyListDatabase();
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  // A second process has to do the writing: opening a named pipe waits for the other end, and the
  // database of over a megabyte is more than a pipe holds by default, so the write goes on only as
  // songconv reads.
  pid_t writer = fork();
  if (writer == 0) {
    int fd = open(path("fifo").c_str(), O_WRONLY);
    bool ok = fd >= 0 && write(fd, db.data(), db.size()) == static_cast<ssize_t>(db.size());
    // _exit ends the child on the spot. With exit or a return, the copied test process would go on
    // to run cleanup that belongs to the parent.
    _exit(ok ? 0 : 1);
  }
  // V's list lies farthest into the database, and a pipe can't seek, so everything before it has
  // to be read and passed over.
  RunResult r = run({path("fifo"), path("out"), "V"});
  int status = 0;
  // Must come after the run: the child waits in open until songconv opens the pipe, so waiting for
  // it earlier would never end.
  waitpid(writer, &status, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "0 songs (V), read from 0x11eb87\nTotal= 1\n");
  EXPECT_EQ(readFile(path("out")), kBom + fiveFieldLine({u"\u0111", u"", u"", u"", u""}));
}

#endif

TEST_F(Cli, LineBreakMessagesComeBetweenProgressAndTotal) {
  std::string list =
      fiveFieldRecord(4, {"a", "", "", "", ""}) + fiveFieldRecord(4, {"a\nb", "", "", "", ""});
  writeFile(path("db"), list);
  RunResult r = run({path("db"), path("out"), "J"});
  EXPECT_EQ(r.status, 0);
  // Only the second record holds a line feed, hence one replacement, while both records count in
  // the total.
  EXPECT_EQ(r.err, "0 songs (J), read from 0x000000\n1 Character replaced\nTotal= 2\n");
}

TEST_F(Cli, CutShortDatabaseKeepsCompleteRecords) {
  std::string first = fiveFieldRecord(4, {"ab", "", "", "", ""});
  // The second record stops after 12 bytes, in the middle of its data.
  writeFile(path("db"), first + fiveFieldRecord(4, {"cd", "ef", "", "", ""}).substr(0, 12));
  RunResult r = run({path("db"), path("out"), "J"});
  EXPECT_EQ(r.status, 1);
  // The message is given 1, the number of complete records, and the first record's size, which is
  // the offset where the incomplete one begins. The total still follows, though the status is 1.
  EXPECT_EQ(r.err, kProgressJ + cutShortLine(path("db").string(), 1, first.size()) + "Total= 1\n");
  // J's text is UTF-16 with the low byte first: "ab" is the bytes 0x61 0x62, which make the one
  // character U+6261.
  EXPECT_EQ(readFile(path("out")), kBom + fiveFieldLine({u"\u6261", u"", u"", u"", u""}));
}

TEST_F(Cli, FilesThatCannotBeOpened) {
  writeFile(path("db"), fiveFieldRecord(4, {"ab", "", "", "", ""}));
  fs::create_directory(path("dir"));
  struct Case {
    const char* name;
    std::string db;
    std::string out;
    std::string error;
  };
  // A directory given as the database fails only after the progress line, so the error shows up at
  // reading; in the other three cases the error stands alone.
  const Case cases[] = {
      {"missing database", path("nothing"), path("out"),
       "songconv: " + path("nothing").string() + ": No such file or directory\n"},
      {"missing output directory", path("db"), path("none/out"),
       "songconv: " + path("none/out").string() + ": No such file or directory\n"},
      {"directory as database", path("dir"), path("out"),
       "0 songs (J), read from 0x000000\nsongconv: " + path("dir").string() + ": Is a directory\n"},
      {"directory as output", path("db"), path("dir"),
       "songconv: " + path("dir").string() + ": Is a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = run({c.db, c.out, "J"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.error);
    // Checked after each case, so a database that can't be read must not leave an output file even
    // where the output path itself is good.
    EXPECT_EQ(strayFiles({"db", "dir"}), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace songconv
