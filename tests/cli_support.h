// A fixture that runs the songconv binary in a scratch directory.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_support.h"

namespace songconv::testing {

namespace fs = std::filesystem;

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

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/songconv-cli-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_all, ignored);
    fs::remove_all(dir_, ignored);
  }

  fs::path path(const std::string& name) const { return dir_ / name; }

  // Runs the binary with args (argv[0] is "songconv"), output captured.
  RunResult run(const std::vector<std::string>& args) { return finish(start(args)); }

  // Starts the binary with args. Standard input comes from stdinPath (or is
  // inherited); standard output goes to stdoutPath, appended to when append
  // is set (or is captured).
  // A user other than -1 runs it under that user id (the test must be root).
  pid_t start(const std::vector<std::string>& args, const std::string& stdinPath = "",
              const std::string& stdoutPath = "", bool append = false, uid_t user = -1) {
    fs::path outPath = stdoutPath.empty() ? path(".stdout") : fs::path(stdoutPath);
    fs::path errPath = path(".stderr");
    pid_t pid = fork();
    if (pid == 0) {
      int out = open(outPath.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0600);
      int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (!stdinPath.empty()) dup2(open(stdinPath.c_str(), O_RDONLY), 0);
      dup2(out, 1);
      dup2(err, 2);
      if (user != static_cast<uid_t>(-1) && setuid(user) != 0) _exit(126);
      std::vector<char*> argv{const_cast<char*>("songconv")};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(SONGCONV_BINARY, argv.data());
      _exit(127);
    }
    return pid;
  }

  // Waits for a run that start began; its status is -1 if a signal ended it.
  RunResult finish(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    fs::path outPath = path(".stdout"), errPath = path(".stderr");
    RunResult r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(outPath), readFile(errPath)};
    fs::remove(outPath);
    fs::remove(errPath);
    return r;
  }

  // Names in the test directory other than the given ones.
  std::vector<std::string> strayFiles(const std::vector<std::string>& expected) const {
    std::vector<std::string> stray;
    for (const auto& e : fs::directory_iterator(dir_)) {
      std::string name = e.path().filename();
      if (std::find(expected.begin(), expected.end(), name) == expected.end())
        stray.push_back(name);
    }
    return stray;
  }

  fs::path dir_;
};

}  // namespace songconv::testing
