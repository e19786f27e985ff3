// A fixture that runs the songconv binary in a scratch directory: forked and
// executed on POSIX systems, started with CreateProcessW on Windows.
#pragma once

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace songconv::testing {

namespace fs = std::filesystem;

inline const std::string kUsage = "Usage: songconv <in file> <out file> C|E|F|J|K|S|V|5\n";

// A J record and the list the program writes of it, and the J list's first
// message line.
inline const std::string kJRecord = fiveFieldRecord(4, {"ab", "", "", "", ""});
inline const std::string kJList = kBom + fiveFieldLine({u"\u6261", u"", u"", u"", u""});
inline const std::string kProgressJ = "0 songs (J), read from 0x000000\n";

// The message of a database db that ends inside song, whose record starts
// at offset.
inline std::string cutShortLine(const std::string& db, int64_t song, uint64_t offset) {
  return "songconv: " + db + ": database ends inside song " + std::to_string(song) +
         ", whose record starts at byte offset " + std::to_string(offset) + "\n";
}

struct RunResult {
  int status;
  std::string out;
  std::string err;
};

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A path as the UTF-8 text the program is given and names in its messages.
inline std::string pathText(const fs::path& path) {
#ifdef _WIN32
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#else
  return path.string();
#endif
}

// The path that UTF-8 text names.
inline fs::path textPath(const std::string& text) {
#ifdef _WIN32
  return fs::path(std::u8string(text.begin(), text.end()));
#else
  return fs::path(text);
#endif
}

#ifdef _WIN32
// A path that also stands where an argument (a string) is expected, as a
// POSIX path does.
struct TestPath : fs::path {
  TestPath(fs::path p) : fs::path(std::move(p)) {}
  operator std::string() const { return pathText(*this); }
};

inline std::wstring wideText(const std::string& text) {
  std::wstring wide(text.size() + 1, L'\0');
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                   wide.data(), static_cast<int>(wide.size()));
  wide.resize(static_cast<size_t>(length));
  return wide;
}

// One argument quoted the way CommandLineToArgvW reads it back.
inline std::wstring quotedArgument(const std::wstring& arg) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

// Message lines end in CR LF on Windows; the tests compare them as lines.
inline std::string textLines(const std::string& raw) {
  std::string text;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) text += raw[i];
  }
  return text;
}

using Process = HANDLE;
using UserId = int;
#else
using TestPath = fs::path;
using Process = pid_t;
using UserId = uid_t;
#endif

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    wchar_t temp[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    ASSERT_GT(length, 0u);
    static unsigned counter = 0;
    for (;;) {
      dir_ = fs::path(std::wstring(temp, length)) /
             ("songconv-cli-" + std::to_string(GetCurrentProcessId()) + "-" +
              std::to_string(++counter));
      if (CreateDirectoryW(dir_.c_str(), nullptr)) break;
      ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    }
#else
    char name[] = "/tmp/songconv-cli-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
#endif
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_all, ignored);
    fs::remove_all(dir_, ignored);
#ifndef _WIN32
    if (!otherUserBinary_.empty())
      fs::remove_all(fs::path(otherUserBinary_).parent_path(), ignored);
#endif
  }

#ifndef _WIN32
  // Lets start run the binary as user: the checkout may lie in a folder that
  // only its owner can enter (root's home), so the binary is copied into a
  // fresh folder under /tmp that every user can reach, and tried there as
  // user. Empty, or why user cannot run it.
  std::string prepareOtherUser(uid_t user) {
    char name[] = "/tmp/songconv-bin-XXXXXX";
    if (mkdtemp(name) == nullptr) return std::string("mkdtemp: ") + std::strerror(errno);
    otherUserBinary_ = std::string(name) + "/songconv";
    std::error_code error;
    fs::copy_file(SONGCONV_BINARY, otherUserBinary_, error);
    if (error) return "copying the binary: " + error.message();
    fs::permissions(name, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(otherUserBinary_, fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      if (setuid(user) != 0) _exit(126);
      execl(otherUserBinary_.c_str(), "songconv", "--version", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    return "user " + std::to_string(user) + " cannot run " + otherUserBinary_ + " (status " +
           std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
  }
#endif

  TestPath path(const std::string& name) const {
    return dir_ / textPath(name);
  }

  // Runs the binary with args (argv[0] is "songconv"), output captured.
  RunResult run(const std::vector<std::string>& args) {
    return finish(start(args));
  }

  // Starts the binary with args. Standard input comes from stdinPath (or is
  // inherited); standard output goes to stdoutPath, appended to when append
  // is set (or is captured).
  // A user other than -1 runs it under that user id (the test must be root;
  // POSIX only).
  Process start(const std::vector<std::string>& args, const std::string& stdinPath = "",
                const std::string& stdoutPath = "", bool append = false,
                [[maybe_unused]] UserId user = -1) {
    fs::path outPath = stdoutPath.empty() ? path(".stdout") : textPath(stdoutPath);
    fs::path errPath = path(".stderr");
#ifdef _WIN32
    // Standard input is NUL unless given: a test never waits on a console.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    auto open = [&](const std::wstring& name, DWORD access, DWORD disposition) {
      return CreateFileW(name.c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                         disposition, 0, nullptr);
    };
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput =
        open(stdinPath.empty() ? L"NUL" : wideText(stdinPath), GENERIC_READ, OPEN_EXISTING);
    startup.hStdOutput = open(outPath.wstring(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                              append ? OPEN_ALWAYS : CREATE_ALWAYS);
    startup.hStdError = open(errPath.wstring(), GENERIC_WRITE, CREATE_ALWAYS);
    lastArgs_ = args;
    std::wstring command = L"songconv";
    for (const std::string& a : args) command += L" " + quotedArgument(wideText(a));
    std::wstring binary = wideText(SONGCONV_BINARY);
    PROCESS_INFORMATION process{};
    bool started = CreateProcessW(binary.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                  nullptr, nullptr, &startup, &process);
    for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    EXPECT_TRUE(started) << "CreateProcessW: error " << GetLastError();
    if (!started) return nullptr;
    CloseHandle(process.hThread);
    return process.hProcess;
#else
    pid_t pid = fork();
    if (pid == 0) {
      int out = open(outPath.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0600);
      int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (!stdinPath.empty()) dup2(open(stdinPath.c_str(), O_RDONLY), 0);
      dup2(out, 1);
      dup2(err, 2);
      bool otherUser = user != static_cast<uid_t>(-1);
      if (otherUser && setuid(user) != 0) _exit(126);
      std::vector<char*> argv{const_cast<char*>("songconv")};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(otherUser && !otherUserBinary_.empty() ? otherUserBinary_.c_str() : SONGCONV_BINARY,
            argv.data());
      _exit(127);
    }
    return pid;
#endif
  }

  // Waits for a run that start began; its status is -1 if a signal ended it.
  RunResult finish(Process pid) {
    fs::path outPath = path(".stdout"), errPath = path(".stderr");
#ifdef _WIN32
    // The exit code; -1 if the process could not be started or waited for.
    DWORD code = static_cast<DWORD>(-1);
    if (pid != nullptr) {
      WaitForSingleObject(pid, INFINITE);
      if (!GetExitCodeProcess(pid, &code)) code = static_cast<DWORD>(-1);
      CloseHandle(pid);
    }
    rawOut_ = readFile(outPath);
    rawErr_ = readFile(errPath);
    // Standard output holds the list, exact bytes, when an argument is "-";
    // message lines otherwise.
    bool list = std::find(lastArgs_.begin(), lastArgs_.end(), "-") != lastArgs_.end();
    RunResult r{static_cast<int>(code), list ? rawOut_ : textLines(rawOut_), textLines(rawErr_)};
#else
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(outPath), readFile(errPath)};
#endif
    fs::remove(outPath);
    fs::remove(errPath);
    return r;
  }

  // Waits up to five seconds for a temporary file of output (a name that
  // begins ".output.") to be written to; whether it was.
  bool temporaryFileIsWritten(const std::string& output) const {
    for (int i = 0; i < 500; ++i) {
      for (const auto& e : fs::directory_iterator(dir_)) {
        std::string name = pathText(e.path().filename());
        std::error_code ignored;
        if (name.rfind("." + output + ".", 0) == 0 && fs::file_size(e.path(), ignored) > 0)
          return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Names in the test directory other than the given ones.
  std::vector<std::string> strayFiles(const std::vector<std::string>& expected) const {
    std::vector<std::string> stray;
    for (const auto& e : fs::directory_iterator(dir_)) {
      std::string name = pathText(e.path().filename());
      if (std::find(expected.begin(), expected.end(), name) == expected.end())
        stray.push_back(name);
    }
    return stray;
  }

  fs::path dir_;
#ifndef _WIN32
  // The binary's copy that another user can run (prepareOtherUser).
  std::string otherUserBinary_;
#endif
#ifdef _WIN32
  // The last run's standard output and error as written, CR LF and all.
  std::string rawOut_, rawErr_;
  std::vector<std::string> lastArgs_;
#endif
};

}  // namespace songconv::testing
