// The end-to-end fixture's Windows part, included by cli_support.h: runs are
// started with CreateProcessW, in a scratch directory under the temp folder.
#pragma once

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace songconv::testing {

// A path as the UTF-8 text the program is given and names in its messages.
inline std::string pathText(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The path that UTF-8 text names.
inline std::filesystem::path textPath(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// A path that also stands where an argument (a string) is expected, as a
// POSIX path does.
struct TestPath : std::filesystem::path {
  TestPath(std::filesystem::path p) : std::filesystem::path(std::move(p)) {}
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

class CliPlatform : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    ASSERT_GT(length, 0u);
    static unsigned counter = 0;
    for (;;) {
      dir_ = std::filesystem::path(std::wstring(temp, length)) /
             ("songconv-cli-" + std::to_string(GetCurrentProcessId()) + "-" +
              std::to_string(++counter));
      if (CreateDirectoryW(dir_.c_str(), nullptr)) break;
      ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    }
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(dir_, ignored);
  }

  TestPath path(const std::string& name) const { return dir_ / textPath(name); }

  // Starts the binary with args. Standard input comes from stdinPath (or is
  // NUL); standard output goes to stdoutPath, appended to when append is set
  // (or is captured). Windows has no user to give: user is unused.
  Process start(const std::vector<std::string>& args, const std::string& stdinPath = "",
                const std::string& stdoutPath = "", bool append = false, UserId = -1) {
    std::filesystem::path outPath = stdoutPath.empty() ? path(".stdout") : textPath(stdoutPath);
    std::filesystem::path errPath = path(".stderr");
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
    // Wine's process creation now and then fails with ERROR_INTERNAL_ERROR
    // while many tests start processes at once: such a start is tried again.
    bool started = false;
    DWORD error = 0;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
      if (attempt > 0) Sleep(200);
      started = CreateProcessW(binary.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               nullptr, &startup, &process);
      error = started ? 0 : GetLastError();
      if (error != ERROR_INTERNAL_ERROR) break;
    }
    for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    EXPECT_TRUE(started) << "CreateProcessW: error " << error;
    if (!started) return nullptr;
    CloseHandle(process.hThread);
    return process.hProcess;
  }

  // Waits for a run that start began.
  RunResult finish(Process pid) {
    std::filesystem::path outPath = path(".stdout"), errPath = path(".stderr");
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
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return r;
  }

  std::filesystem::path dir_;
  // The last run's standard output and error as written, CR LF and all.
  std::string rawOut_, rawErr_;
  std::vector<std::string> lastArgs_;
};

}  // namespace songconv::testing
