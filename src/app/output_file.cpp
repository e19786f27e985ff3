#include "app/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace songconv {

namespace {

// The temporary file of the run, removed if a signal ends the process before
// it is renamed into place.
char pendingTemp[PATH_MAX + 1];

extern "C" void removePendingTemp(int sig) {
  if (pendingTemp[0] != '\0') unlink(pendingTemp);
  signal(sig, SIG_DFL);
  raise(sig);
}

void setPendingTemp(const std::string& path) {
  if (path.size() >= sizeof pendingTemp) return;
  std::memcpy(pendingTemp, path.c_str(), path.size() + 1);
  for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGPIPE}) {
    struct sigaction action {};
    action.sa_handler = removePendingTemp;
    sigaction(sig, &action, nullptr);
  }
}

mode_t newFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

const char* openOutput(const char* path, const struct stat& input, OutputFile& out) {
  out = OutputFile{};
  out.path = path;
  struct stat st;
  bool exists = stat(path, &st) == 0;
  if (!exists && errno != ENOENT) return std::strerror(errno);
  if (exists && st.st_dev == input.st_dev && st.st_ino == input.st_ino) {
    return "input file is output file";
  }
  if (exists && !S_ISREG(st.st_mode)) {
    out.fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    return out.fd < 0 ? std::strerror(errno) : nullptr;
  }
  // Replace what a symbolic link points to, not the link itself.
  struct stat link;
  if (exists && lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(path, resolved) == nullptr) return std::strerror(errno);
    out.path = resolved;
  }
  size_t slash = out.path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : out.path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? out.path : out.path.substr(slash + 1);
  std::string name = dir + "." + base + ".XXXXXX";
  std::vector<char> temp(name.begin(), name.end());
  temp.push_back('\0');
  out.fd = mkostemp(temp.data(), O_CLOEXEC);
  if (out.fd < 0) return std::strerror(errno);
  out.tempPath = temp.data();
  setPendingTemp(out.tempPath);
  if (fchmod(out.fd, exists ? (st.st_mode & 07777) : newFileMode()) != 0) {
    int saved = errno;
    abandonOutput(out);
    return std::strerror(saved);
  }
  return nullptr;
}

const char* commitOutput(OutputFile& out) {
  bool direct = out.tempPath.empty();
  int failed = 0;
  if (!direct && fsync(out.fd) != 0) failed = errno;
  if (close(out.fd) != 0 && failed == 0) failed = errno;
  out.fd = -1;
  if (failed == 0 && !direct && rename(out.tempPath.c_str(), out.path.c_str()) != 0) failed = errno;
  if (failed != 0) {
    abandonOutput(out);
    return std::strerror(failed);
  }
  out.tempPath.clear();
  pendingTemp[0] = '\0';
  return nullptr;
}

void abandonOutput(OutputFile& out) {
  if (out.fd >= 0) close(out.fd);
  out.fd = -1;
  if (!out.tempPath.empty()) unlink(out.tempPath.c_str());
  out.tempPath.clear();
  pendingTemp[0] = '\0';
}

}  // namespace songconv
