// The end-to-end fixture's POSIX part, included by cli_support.h: runs are
// forked and executed, in a scratch directory under /tmp.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace songconv::testing {

using TestPath = std::filesystem::path;
using Process = pid_t;
using UserId = uid_t;

// A path as the text the program is given and names in its messages.
inline std::string pathText(const std::filesystem::path& path) {
  return path.string();
}

// The path that text names.
inline std::filesystem::path textPath(const std::string& text) {
  return std::filesystem::path(text);
}

// Runs a program (a path, not looked up) with args; its standard output and
// error together in text. Returns its exit status, or -1 when it did not exit.
inline int runProgram(const std::vector<std::string>& args, std::string& text) {
  char name[] = "/tmp/songconv-program-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  std::ifstream in(name, std::ios::binary);
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::remove(name);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CliPlatform : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/songconv-cli-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(dir_, ignored);
    if (!otherUserBinary_.empty()) {
      std::filesystem::remove_all(std::filesystem::path(otherUserBinary_).parent_path(), ignored);
    }
  }

  TestPath path(const std::string& name) const { return dir_ / textPath(name); }

  // Why user cannot run the binary, or empty. The checkout may lie in a
  // folder that only its owner can enter (root's home), so runs under
  // another user are of a copy in a fresh folder under /tmp that every user
  // can reach, made and tried here once; start calls it, and a test that
  // would rather be skipped calls it first.
  std::string prepareOtherUser(uid_t user) {
    if (!otherUserTried_) {
      otherUserTried_ = true;
      otherUserProblem_ = copyForOtherUser(user);
    }
    return otherUserProblem_;
  }

  // Starts the binary with args. Standard input comes from stdinPath (or is
  // inherited); standard output goes to stdoutPath, appended to when append
  // is set (or is captured).
  // A user other than -1 runs it under that user id (the test must be root).
  Process start(const std::vector<std::string>& args, const std::string& stdinPath = "",
                const std::string& stdoutPath = "", bool append = false, UserId user = -1) {
    std::filesystem::path outPath = stdoutPath.empty() ? path(".stdout") : textPath(stdoutPath);
    std::filesystem::path errPath = path(".stderr");
    bool otherUser = user != static_cast<uid_t>(-1);
    if (otherUser) {
      std::string problem = prepareOtherUser(user);
      EXPECT_EQ(problem, "");
    }
    const char* binary = otherUser ? otherUserBinary_.c_str() : SONGCONV_BINARY;
    pid_t pid = fork();
    if (pid == 0) {
      int out = open(outPath.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0600);
      int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (!stdinPath.empty()) dup2(open(stdinPath.c_str(), O_RDONLY), 0);
      dup2(out, 1);
      dup2(err, 2);
      if (otherUser && setuid(user) != 0) _exit(126);
      std::vector<char*> argv{const_cast<char*>("songconv")};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(binary, argv.data());
      _exit(127);
    }
    return pid;
  }

  // Waits for a run that start began; its status is -1 if a signal ended it.
  RunResult finish(Process pid) {
    std::filesystem::path outPath = path(".stdout"), errPath = path(".stderr");
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(outPath), readFile(errPath)};
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return r;
  }

  // Starts the binary with args after prepare has run in the child, between
  // fork and exec (to close streams, ignore signals, set the environment);
  // finish waits for it when prepare has called captureStreams.
  template <class Prepare>
  pid_t startPrepared(const std::vector<std::string>& args, Prepare prepare) {
    pid_t pid = fork();
    if (pid == 0) {
      prepare();
      std::vector<char*> argv{const_cast<char*>("songconv")};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(SONGCONV_BINARY, argv.data());
      _exit(127);
    }
    return pid;
  }

  // The exit status of a run, -1 when a signal ended it.
  static int statusOf(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Waits up to five seconds for the run pid to hold open a regular file of
  // the test directory, other than the database and the files of its
  // standard streams, with something written in it: its temporary file,
  // named or not. Gives its name as the run's /proc shows it, or "" if there
  // was none.
  std::string temporaryFileOf(pid_t pid, const std::string& database) const {
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::string prefix = dir_.string() + "/";
    for (int i = 0; i < 500; ++i) {
      if (DIR* listing = opendir(fds.c_str())) {
        std::string found;
        while (dirent* entry = readdir(listing)) {
          std::string fd = fds + "/" + entry->d_name;
          char target[4096];
          ssize_t length = readlink(fd.c_str(), target, sizeof target - 1);
          struct stat st;
          if (length <= 0 || stat(fd.c_str(), &st) != 0) continue;
          std::string name(target, static_cast<size_t>(length));
          std::string inDir = name.rfind(prefix, 0) == 0 ? name.substr(prefix.size()) : "";
          bool other = inDir == database || inDir == ".stdout" || inDir == ".stderr";
          if (!inDir.empty() && !other && S_ISREG(st.st_mode) && st.st_size > 0) found = inDir;
        }
        closedir(listing);
        if (!found.empty()) return found;
      }
      usleep(10000);
    }
    return "";
  }

  // As the run's /proc shows a file that has no name.
  static bool isUnnamed(const std::string& name) {
    return name.ends_with(" (deleted)") && name[0] == '#';
  }

  // In the child of startPrepared: standard output and error into the files
  // that finish reads.
  void captureStreams() const {
    for (int stream : {1, 2}) {
      int fd = ::open(path(stream == 1 ? ".stdout" : ".stderr").c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, stream);
      close(fd);
    }
  }

  std::filesystem::path dir_;

 private:
  // Copies the binary into a fresh folder under /tmp, both open to every
  // user, and runs it there as user; empty, or why that failed.
  std::string copyForOtherUser(uid_t user) {
    namespace fs = std::filesystem;
    char name[] = "/tmp/songconv-bin-XXXXXX";
    if (mkdtemp(name) == nullptr) return std::string("mkdtemp: ") + std::strerror(errno);
    otherUserBinary_ = std::string(name) + "/songconv";
    std::error_code error;
    fs::copy_file(SONGCONV_BINARY, otherUserBinary_, error);
    if (error) return "copying the binary: " + error.message();
    const fs::perms open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(name, open);
    fs::permissions(otherUserBinary_, open);
    pid_t pid = fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_RDWR);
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

  std::string otherUserBinary_;
  bool otherUserTried_ = false;
  std::string otherUserProblem_;
};

}  // namespace songconv::testing
