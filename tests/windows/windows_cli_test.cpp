// End-to-end runs of songconv.exe for what only Windows has: UTF-16 paths,
// CR LF message lines, other spellings of one file, files held open by
// another program, NUL, named pipes, a process ended by TerminateProcess and
// what a replaced file keeps.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "songlist/messages.h"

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
using testing::pathText;
using testing::Process;
using testing::readFile;
using testing::RunResult;
using testing::threeFieldRecord;
using testing::writeFile;
namespace fs = std::filesystem;

// A named pipe that a thread of the test fills with bytes, then closes;
// with hold set it stays open after them, so that the reader waits.
class PipeWriter {
 public:
  PipeWriter(const std::string& bytes, bool hold) {
    static int counter = 0;
    name_ = "\\\\.\\pipe\\songconv-test-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(++counter);
    pipe_ = CreateNamedPipeW(testing::wideText(name_).c_str(), PIPE_ACCESS_OUTBOUND,
                             PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
    EXPECT_NE(pipe_, INVALID_HANDLE_VALUE) << GetLastError();
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this, bytes, hold] {
      bool connected = ConnectNamedPipe(pipe_, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
      DWORD put = 0;
      for (size_t done = 0; connected && done < bytes.size(); done += put) {
        DWORD piece = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 65536));
        if (!WriteFile(pipe_, bytes.data() + done, piece, &put, nullptr)) connected = false;
      }
      if (hold) WaitForSingleObject(stop_, INFINITE);
      // The reader sees the end once it has read everything.
      FlushFileBuffers(pipe_);
      CloseHandle(pipe_);
    });
  }
  ~PipeWriter() {
    SetEvent(stop_);
    // A pipe that no run opened: connect to it, so that the thread ends.
    HANDLE client = CreateFileW(testing::wideText(name_).c_str(), GENERIC_READ, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    thread_.join();
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
    CloseHandle(stop_);
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  HANDLE pipe_;
  HANDLE stop_;
  std::thread thread_;
};

std::string upperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string withBackslashes(std::string text) {
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

std::string withSlashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// The Z: drive form of a path under Wine, where Z: is the Unix root; empty
// on Windows itself.
std::string wineDriveZForm(const fs::path& path) {
  using UnixName = char*(__cdecl*)(const wchar_t*);
  auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unixName == nullptr) return "";
  char* name = unixName(fs::absolute(path).c_str());
  if (name == nullptr) return "";
  std::string form = "Z:" + withBackslashes(name);
  HeapFree(GetProcessHeap(), 0, name);
  return form;
}

// The workbook is written whatever the temporary folder's name, such as
// the one of a user's profile named in Chinese: it needs none.
TEST_F(Cli, WorkbookWithAChineseTemporaryFolder) {
  fs::create_directories(path("用户/Temp"));
  const std::wstring folder = path("用户/Temp").wstring();
  const wchar_t* names[] = {L"TMP", L"TEMP"};
  std::vector<std::wstring> old(2);
  std::vector<bool> had(2);
  for (size_t i = 0; i < 2; ++i) {
    std::vector<wchar_t> value(32768);
    had[i] = GetEnvironmentVariableW(names[i], value.data(), 32768) > 0;
    old[i] = value.data();
    SetEnvironmentVariableW(names[i], folder.c_str());
  }
  writeFile(path("db"), kJRecord + testing::listEnd());
  RunResult r = run({"--xlsx", pathText(path("db")), pathText(path("out.xlsx")), "J"});
  for (size_t i = 0; i < 2; ++i)
    SetEnvironmentVariableW(names[i], had[i] ? old[i].c_str() : nullptr);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kProgressJ + "Total= 1\n");
  EXPECT_EQ(readFile(path("out.xlsx")).rfind("PK\x03\x04", 0), 0u);
  EXPECT_TRUE(fs::is_empty(path("用户/Temp")));
}

TEST_F(Cli, ChineseAndVietnamesePathsWork) {
  fs::create_directory(path("歌曲"));
  std::string db = pathText(path("歌曲/中文歌.db"));
  std::string out = pathText(path("歌曲/Tiếng Việt.txt"));
  writeFile(path("歌曲/中文歌.db"), kJRecord + kJRecord.substr(0, 5));
  RunResult r = run({db, out, "J"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kProgressJ + cutShortLine(db, 1, kJRecord.size()) + "Total= 1\n");
  EXPECT_EQ(readFile(path("歌曲/Tiếng Việt.txt")), kJList);

  std::string missing = pathText(path("歌曲/không có.db"));
  r = run({missing, out, "J"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "songconv: " + missing + ": No such file or directory\n");
}

// Messages are text lines ended by CR LF; the list is the exact bytes, also
// on standard output, whatever its line ends.
TEST_F(Cli, MessageLinesEndInCrLfAndListsAreExactBytes) {
  writeFile(path("j.db"), kJRecord + fiveFieldRecord(4, {"a\nb", "", "", "", ""}));
  RunResult r = run({path("j.db"), "-", "J"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(rawErr_, "0 songs (J), read from 0x000000\r\n1 Character replaced\r\nTotal= 2\r\n");
  // "a", the line feed and "b" are the units 0x0A61 (its line feed written
  // as a space) and 0x0062.
  EXPECT_EQ(rawOut_, kJList + fiveFieldLine({u"\u2061b", u"", u"", u"", u""}));

  writeFile(path("e.db"),
            databaseAt(0x0F5E8C, threeFieldRecord("a\x1A", "b", "c") + testing::listEnd()));
  r = run({path("e.db"), "-", "E"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(rawOut_, "\"a\x1A\",\"b\",\"c\"\n");

  r = run({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(rawOut_, testing::usageOf(testing::tableLetters()) + "\r\n");
}

TEST_F(Cli, SameFileThroughOtherSpellingsAndAHardLinkIsRefused) {
  writeFile(path("db"), kJRecord);
  ASSERT_TRUE(CreateHardLinkW(path("hardlink").c_str(), path("db").c_str(), nullptr))
      << GetLastError();
  std::string db = pathText(path("db"));
  std::vector<std::string> spellings = {upperCase(db), withBackslashes(db), withSlashes(db),
                                        pathText(path("hardlink")),
                                        upperCase(pathText(path("hardlink")))};
  bool underWine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  if (std::string z = wineDriveZForm(path("db")); !z.empty()) {
    spellings.push_back(z);
    spellings.push_back(upperCase(z));
  } else {
    EXPECT_FALSE(underWine) << "no Z: form of " << db;
  }
  for (const std::string& out : spellings) {
    SCOPED_TRACE(out);
    RunResult r = run({db, out, "J"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "songconv: " + out + ": input file is output file\n");
    EXPECT_EQ(readFile(path("db")), kJRecord);
  }
  EXPECT_EQ(strayFiles({"db", "hardlink"}), std::vector<std::string>{});
}

// As a spreadsheet holds the file it shows: the old file stays, and the
// message says why.
TEST_F(Cli, OutputHeldOpenByAnotherProgramIsKept) {
  writeFile(path("db"), kJRecord);
  writeFile(path("out.csv"), "the old list");
  HANDLE held =
      CreateFileW(path("out.csv").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  RunResult r = run({path("db"), path("out.csv"), "J"});
  CloseHandle(held);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kProgressJ + "songconv: " + pathText(path("out.csv")) +
                       ": File is open in another program\n");
  EXPECT_EQ(readFile(path("out.csv")), "the old list");
  EXPECT_EQ(strayFiles({"db", "out.csv"}), std::vector<std::string>{});
}

TEST_F(Cli, NulAsOutputTakesTheList) {
  writeFile(path("db"), kJRecord);
  for (const char* nul : {"NUL", "nul"}) {
    SCOPED_TRACE(nul);
    RunResult r = run({path("db"), nul, "J"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kProgressJ + "Total= 1\n");
    EXPECT_EQ(strayFiles({"db"}), std::vector<std::string>{});
  }
}

TEST_F(Cli, NamedPipeAsDatabaseOrStandardInput) {
  std::string db = databaseAt(0x11EB87, fiveFieldRecord(1, {"\xAC", "", "", "", ""}));
  std::string expected = kBom + fiveFieldLine({u"\u0111", u"", u"", u"", u""});
  {
    PipeWriter pipe(db, false);
    RunResult r = run({pipe.name(), path("by-name"), "V"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "0 songs (V), read from 0x11eb87\nTotal= 1\n");
    EXPECT_EQ(readFile(path("by-name")), expected);
  }
  {
    PipeWriter pipe(db, false);
    RunResult r = finish(start({"-", path("from-stdin"), "V"}, pipe.name()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(path("from-stdin")), expected);
  }
}

// A file with the read-only attribute is refused before any work, as a
// program writing into it would be; the old file stays.
TEST_F(Cli, ReadOnlyOutputIsRefused) {
  writeFile(path("db"), kJRecord);
  writeFile(path("read-only.txt"), "the old list");
  ASSERT_TRUE(SetFileAttributesW(path("read-only.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  RunResult r = run({path("db"), path("read-only.txt"), "J"});
  std::string kept = readFile(path("read-only.txt"));
  SetFileAttributesW(path("read-only.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "songconv: " + pathText(path("read-only.txt")) + ": Permission denied\n");
  EXPECT_EQ(kept, "the old list");
  EXPECT_EQ(strayFiles({"db", "read-only.txt"}), std::vector<std::string>{});
}

// A replaced file keeps what the user gave it: the hidden and system
// attributes and its creation time; nothing is left beside it, and a new
// file gets none of them.
TEST_F(Cli, ReplacedFileKeepsItsAttributesAndCreationTime) {
  writeFile(path("db"), kJRecord);
  const DWORD given = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  writeFile(path("hidden.txt"), "the old list");
  ASSERT_TRUE(SetFileAttributesW(path("hidden.txt").c_str(), given));
  // A creation time long past, that no new file has.
  FILETIME created{0x12345600u, 0x01C00000u};
  HANDLE handle = CreateFileW(path("hidden.txt").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetFileTime(handle, &created, nullptr, nullptr));
  CloseHandle(handle);
  // Wine keeps no creation time of its own (Linux file systems have none to
  // set): there the time is not compared.
  WIN32_FILE_ATTRIBUTE_DATA before;
  ASSERT_TRUE(GetFileAttributesExW(path("hidden.txt").c_str(), GetFileExInfoStandard, &before));
  const bool timesKept = before.ftCreationTime.dwHighDateTime == created.dwHighDateTime &&
                         before.ftCreationTime.dwLowDateTime == created.dwLowDateTime;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    RunResult r = run({path("db"), path("hidden.txt"), "J"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(path("hidden.txt")), kJList);
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(path("hidden.txt").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.dwFileAttributes & given, given);
    if (timesKept) {
      EXPECT_EQ(data.ftCreationTime.dwHighDateTime, created.dwHighDateTime);
      EXPECT_EQ(data.ftCreationTime.dwLowDateTime, created.dwLowDateTime);
    }
    EXPECT_EQ(strayFiles({"db", "hidden.txt"}), std::vector<std::string>{});
  }
  RunResult r = run({path("db"), path("new.txt"), "J"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(GetFileAttributesW(path("new.txt").c_str()) & given, 0u);
  SetFileAttributesW(path("hidden.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The temporary file has a short name of its own, so an output name as long
// as the folder allows (255 characters) is written, new or replaced.
TEST_F(Cli, LongestOutputNameIsWritten) {
  writeFile(path("db"), kJRecord);
  const std::string name(251, 'n');
  const std::string out = pathText(path("")) + name + ".txt";
  for (const char* round : {"new", "replaced"}) {
    SCOPED_TRACE(round);
    RunResult r = run({pathText(path("db")), out, "J"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(strayFiles({"db", name + ".txt"}), std::vector<std::string>{});
  }
}

// A control character in a path (which no Windows file name holds, but an
// argument may) is shown escaped, the backslashes of the quoted path
// doubled: the message stays one line, whatever the reason.
TEST_F(Cli, ControlCharactersInPathsAreShownEscaped) {
  writeFile(path("db"), kJRecord);
  for (const char* name : {"x\nTotal= 999.db", "tab\there.db", "esc\x1b[2J.db"}) {
    std::string db = pathText(path("")) + name;
    SCOPED_TRACE(db);
    RunResult r = run({db, pathText(path("out")), "J"});
    EXPECT_EQ(r.status, 1);
    std::string prefix = "songconv: " + shownPath(db) + ": ";
    EXPECT_EQ(prefix.find('\n'), std::string::npos);
    EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
  }
}

// A run on a console of its own, as Explorer starts the program (a
// double-click, a file dropped on it): started with CREATE_NO_WINDOW, which
// gives it a console that it alone holds, without a window (so it runs
// headless under Wine too). The test reads the console's text, checks that
// the program waits for a key, then presses one.
struct ConsoleRun {
  std::string screen;   // the console's lines, a line wrapped at the edge joined again
  bool waited = false;  // still running, half a second after asking for a key
  int status = -1;
};

// The processor time a process has used, in 100 ns steps.
uint64_t timeUsed(HANDLE process) {
  FILETIME created, ended, kernel, user;
  if (!GetProcessTimes(process, &created, &ended, &kernel, &user)) return 0;
  return (static_cast<uint64_t>(kernel.dwHighDateTime) << 32 | kernel.dwLowDateTime) +
         (static_cast<uint64_t>(user.dwHighDateTime) << 32 | user.dwLowDateTime);
}

// Waits until the file named after (if any) exists and the process has used
// no processor time for half a second, or has ended; at most a minute.
void waitUntilIdle(HANDLE process, const fs::path& after) {
  uint64_t last = ~uint64_t{0};
  int still = 0;
  for (int i = 0; i < 600 && still < 5; ++i) {
    if (WaitForSingleObject(process, 100) == WAIT_OBJECT_0) return;
    uint64_t used = timeUsed(process);
    bool there = after.empty() || fs::exists(after);
    still = there && used == last ? still + 1 : 0;
    last = used;
  }
}

ConsoleRun runOnOwnConsole(const std::vector<std::string>& args, const fs::path& idleAfter = {}) {
  ConsoleRun result;
  std::wstring command = L"songconv";
  for (const std::string& a : args) command += L" " + testing::quotedArgument(testing::wideText(a));
  std::wstring binary = testing::wideText(SONGCONV_BINARY);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(binary.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &startup, &process)) {
    ADD_FAILURE() << "CreateProcessW: error " << GetLastError();
    return result;
  }
  CloseHandle(process.hThread);
  // Attached to its console, the test would be a second program there: it
  // waits until the run has looked (it then waits for the key, using no more
  // time) and, for a dropped database, has written its workbook.
  waitUntilIdle(process.hProcess, idleAfter);
  FreeConsole();
  bool attached = false;
  for (int i = 0; i < 200 && !attached; ++i) {
    attached = AttachConsole(process.dwProcessId) != 0;
    if (!attached) Sleep(50);
  }
  EXPECT_TRUE(attached) << "AttachConsole: error " << GetLastError();
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  GetConsoleScreenBufferInfo(out, &info);
  const size_t width = info.dwSize.X > 0 ? static_cast<size_t>(info.dwSize.X) : 80;
  const size_t cells = width * static_cast<size_t>(info.dwSize.Y > 0 ? info.dwSize.Y : 25);
  std::wstring text(cells, L' ');
  for (int i = 0; i < 600; ++i) {
    DWORD got = 0;
    ReadConsoleOutputCharacterW(out, text.data(), static_cast<DWORD>(cells), COORD{0, 0}, &got);
    if (text.find(L"Press any key") != std::wstring::npos) break;
    Sleep(50);
  }
  std::wstring lines;
  for (size_t row = 0; row + width <= text.size(); row += width) {
    std::wstring line = text.substr(row, width);
    bool full = line.back() != L' ';
    line.erase(line.find_last_not_of(L' ') + 1);
    lines += line;
    if (!full) lines += L'\n';
  }
  lines.erase(lines.find_last_not_of(L'\n') + 1);
  result.screen = testing::pathText(fs::path(lines)) + "\n";
  Sleep(500);
  result.waited = WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT;
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  INPUT_RECORD keys[2]{};
  keys[0].EventType = KEY_EVENT;
  keys[0].Event.KeyEvent.bKeyDown = TRUE;
  keys[0].Event.KeyEvent.wRepeatCount = 1;
  keys[0].Event.KeyEvent.uChar.UnicodeChar = L'x';
  keys[1] = keys[0];
  keys[1].Event.KeyEvent.bKeyDown = FALSE;
  DWORD put = 0;
  EXPECT_TRUE(WriteConsoleInputW(in, keys, 2, &put));
  CloseHandle(in);
  CloseHandle(out);
  FreeConsole();
  DWORD code = static_cast<DWORD>(-1);
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 20000), WAIT_OBJECT_0);
  if (!GetExitCodeProcess(process.hProcess, &code)) code = static_cast<DWORD>(-1);
  CloseHandle(process.hProcess);
  result.status = static_cast<int>(code);
  return result;
}

// Double-clicked, the program shows its usage, that the page is the way
// without a console, and waits for a key before its window closes; a
// folder dropped on it is said to be no database, with the same help.
TEST_F(Cli, StartedFromExplorerShowsHowAndWaitsForAKey) {
  fs::create_directory(path("folder"));
  struct Case {
    std::vector<std::string> args;
    std::string first;  // the first line shown
  };
  for (const Case& c :
       {Case{{}, "Usage: songconv <in file>"},
        Case{{pathText(path("folder"))},
             "songconv: " + pathText(path("folder")) + ": not a song database file"}}) {
    SCOPED_TRACE(c.first);
    ConsoleRun r = runOnOwnConsole(c.args);
    EXPECT_EQ(r.screen.rfind(c.first, 0), 0u) << r.screen;
    EXPECT_NE(r.screen.find("\nWithout a console: open songconv.html, beside songconv.exe, in a "
                            "web browser;\n"),
              std::string::npos)
        << r.screen;
    EXPECT_TRUE(r.screen.ends_with("\nPress any key to close this window.\n")) << r.screen;
    EXPECT_TRUE(r.waited);
    EXPECT_EQ(r.status, 2);
  }
}

// Three files dropped at once would read as a database, an output and a
// letter ("C:\\..." begins with C): refused, each file as it was.
TEST_F(Cli, SeveralFilesDroppedAtOnceAreRefused) {
  writeFile(path("a.db"), kJRecord);
  writeFile(path("b.db"), kJRecord);
  writeFile(path("c.db"), kJRecord);
  ConsoleRun r =
      runOnOwnConsole({pathText(path("a.db")), pathText(path("b.db")), pathText(path("c.db"))});
  EXPECT_EQ(r.screen.rfind("songconv: drop one song database at a time; nothing was written\n"
                           "Usage: songconv <in file>",
                           0),
            0u)
      << r.screen;
  EXPECT_TRUE(r.screen.ends_with("\nPress any key to close this window.\n")) << r.screen;
  EXPECT_TRUE(r.waited);
  EXPECT_EQ(r.status, 2);
  for (const char* name : {"a.db", "b.db", "c.db"}) EXPECT_EQ(readFile(path(name)), kJRecord);
  EXPECT_EQ(strayFiles({"a.db", "b.db", "c.db"}), std::vector<std::string>{});
}

// A text's words, each run of spaces and line breaks made one space.
std::string wordsOf(const std::string& text) {
  std::string words;
  for (char c : text) {
    const bool gap = c == ' ' || c == '\n';
    if (!gap) {
      words += c;
    } else if (!words.empty() && words.back() != ' ') {
      words += ' ';
    }
  }
  return words;
}

// A database dropped on the program: every list in one workbook beside it,
// songs.xlsx, the bytes that --xlsx --all writes; where a file has that name
// already, it stays and the next free name is taken, and the console says
// so and where the workbook is.
TEST_F(Cli, DroppedDatabaseGivesEveryListInOneWorkbookBesideIt) {
  std::string db = kJRecord + testing::listEnd();
  db += std::string(0x0F5E8C - db.size(), '\0') + threeFieldRecord("a", "b", "c");
  writeFile(path("songs.db"), db);
  ASSERT_EQ(
      run({"--xlsx", "--all", pathText(path("songs.db")), pathText(path("want.xlsx"))}).status, 0);
  const std::string want = readFile(path("want.xlsx"));
  fs::remove(path("want.xlsx"));
  const std::string folder = pathText(path(""));
  struct Case {
    const char* written;
    std::string before;  // what the console says first
  };
  for (const Case& c : {Case{"songs.xlsx", ""},
                        Case{"songs (2).xlsx", folder + "songs.xlsx is there already and stays as "
                                                        "it was.\n"}}) {
    SCOPED_TRACE(c.written);
    ConsoleRun r = runOnOwnConsole({pathText(path("songs.db"))}, path(c.written));
    // The folder's name is as long as the run's temporary folder: a line
    // may wrap at the console's edge just after a space, which reads back
    // as a line break. The words are compared, each gap as one space.
    const std::string screen = wordsOf(r.screen);
    EXPECT_EQ(screen.rfind(wordsOf(c.before + "0 songs (C), read from 0x08baff\n"), 0), 0u)
        << r.screen;
    EXPECT_NE(screen.find("0 songs (J), read from 0x000000 Total= 1 "), std::string::npos);
    EXPECT_TRUE(
        screen.ends_with(wordsOf("0 songs (5), read from 0x000000\nTotal= 0\nEvery list is in " +
                                 folder + c.written + "\nPress any key to close this window.\n")))
        << r.screen;
    EXPECT_TRUE(r.waited);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(readFile(path(c.written)) == want);
    if (std::string(c.written) == "songs.xlsx") {
      continue;
    }
    EXPECT_TRUE(readFile(path("songs.xlsx")) == want);
  }
  EXPECT_EQ(strayFiles({"songs.db", "songs.xlsx", "songs (2).xlsx"}), std::vector<std::string>{});
}

// A run ended from outside while it writes (TerminateProcess, as the task
// manager does) leaves the old output and no temporary file: the system
// removes a temporary file that is still marked to go when closed.
TEST_F(Cli, KilledRunLeavesNoTemporaryFile) {
  std::string list;
  for (int i = 0; i < 2000; ++i)
    list += fiveFieldRecord(4, {std::string(100, 'x'), "", "", "", ""});
  writeFile(path("out"), "the old list");
  PipeWriter pipe(list, true);
  Process process = start({pipe.name(), path("out"), "J"});
  ASSERT_NE(process, nullptr);
  EXPECT_TRUE(temporaryFileIsWritten());
  TerminateProcess(process, 9);
  RunResult r = finish(process);
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(readFile(path("out")), "the old list");
  EXPECT_EQ(strayFiles({"out"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace songconv
