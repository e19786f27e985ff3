// The platform layer on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace songconv::platform {

namespace {

int fdOf(File file) {
  return static_cast<int>(file.handle);
}

std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

FileId idOf(const struct stat& st) {
  return FileId{S_ISREG(st.st_mode) ? FileKind::kRegular : FileKind::kOther,
                static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// The temporary file to remove when a signal ends the process. A signal
// handler can reach nothing but such a variable.
std::atomic<const char*> pendingTemp{nullptr};

extern "C" void removePendingTemp(int sig) {
  if (const char* path = pendingTemp.load()) unlink(path);
  signal(sig, SIG_DFL);
  raise(sig);
}

void installCleanupHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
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

// Gives the temporary file the owner and permissions of the file it will
// replace. The owner is kept where the system allows it (root, or a group the
// user is in); the permission bits always.
Error copyAttributes(int fd, const std::string& target) {
  struct stat st;
  if (stat(target.c_str(), &st) != 0) {
    return errno == ENOENT ? (fchmod(fd, newFileMode()) == 0 ? 0 : errno) : errno;
  }
  if (fchown(fd, st.st_uid, st.st_gid) != 0) {
    // Not allowed to give the file away: keep at least the group if possible.
    [[maybe_unused]] int ignored = fchown(fd, static_cast<uid_t>(-1), st.st_gid);
  }
  return fchmod(fd, st.st_mode & 07777) == 0 ? 0 : errno;
}

}  // namespace

std::string errorText(Error error) {
  return std::strerror(error);
}

File standardInput() {
  return File{STDIN_FILENO};
}

File standardOutput() {
  return File{STDOUT_FILENO};
}

Error openForReading(const std::string& path, File& file) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  file.handle = fd;
  return fd < 0 ? errno : 0;
}

Error openForWriting(const std::string& path, File& file) {
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  file.handle = fd;
  return fd < 0 ? errno : 0;
}

size_t readFile(File file, uint8_t* dst, size_t capacity, Error& error) {
  for (;;) {
    ssize_t got = read(fdOf(file), dst, capacity);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) {
      error = errno;
      return 0;
    }
  }
}

Error writeFile(File file, const uint8_t* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t put = write(fdOf(file), bytes + done, count - done);
    if (put > 0) {
      done += static_cast<size_t>(put);
    } else if (put == 0) {
      return EIO;
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

Error syncFile(File file) {
  return fsync(fdOf(file)) == 0 ? 0 : errno;
}

// A temporary file stays until it is removed by name.
Error keepTempFile(File) {
  return 0;
}

void startWriteback(File file, uint64_t offset, uint64_t length) {
#if defined(__linux__)
  sync_file_range(fdOf(file), static_cast<off_t>(offset), static_cast<off_t>(length),
                  SYNC_FILE_RANGE_WRITE);
#else
  (void)file;
  (void)offset;
  (void)length;
#endif
}

Error closeFile(File& file) {
  if (file.handle < 0) return 0;
  int fd = fdOf(file);
  file.handle = -1;
  return close(fd) == 0 ? 0 : errno;
}

Error identifyFile(File file, FileId& id) {
  struct stat st;
  if (fstat(fdOf(file), &st) != 0) return errno;
  id = idOf(st);
  return 0;
}

Error identifyPath(const std::string& path, FileId& id) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    id = FileId{};
    return errno == ENOENT ? 0 : errno;
  }
  id = idOf(st);
  return 0;
}

Error resolveOutputPath(const std::string& path, std::string& target) {
  target = path;
  // As many links in a chain as the system itself follows.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(target.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISLNK(st.st_mode)) return 0;
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    ssize_t length = readlink(target.c_str(), link.data(), link.size());
    if (length < 0) return errno;
    if (static_cast<size_t>(length) == link.size()) return ENAMETOOLONG;
    link.resize(static_cast<size_t>(length));
    target = link[0] == '/' ? link : directoryOf(target) + link;
  }
  return ELOOP;
}

Error createTempBeside(const std::string& target, File& file, std::string& tempPath) {
  std::string dir = directoryOf(target);
  std::string name = dir + "." + target.substr(dir.size()) + ".XXXXXX";
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  file.handle = fd;
  tempPath = name;
  if (Error error = copyAttributes(fd, target)) {
    close(fd);
    file.handle = -1;
    unlink(name.c_str());
    tempPath.clear();
    return error;
  }
  return 0;
}

Error replaceFile(const std::string& tempPath, const std::string& target) {
  if (rename(tempPath.c_str(), target.c_str()) != 0) return errno;
  // The rename is durable once the directory that holds it is synced.
  std::string dir = directoryOf(target);
  int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;  // a directory that cannot be read cannot be synced either
  Error error = fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  close(fd);
  return error;
}

void removeFile(const std::string& path) {
  unlink(path.c_str());
}

void setInterruptCleanup(const std::string& path) {
  installCleanupHandlers();
  pendingTemp.store(path.c_str());
}

void clearInterruptCleanup() {
  pendingTemp.store(nullptr);
}

Error writeText(Stream stream, std::string_view text) {
  File file{stream == Stream::kOutput ? STDOUT_FILENO : STDERR_FILENO};
  return writeFile(file, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool environmentVariable(const std::string& name, std::string& value) {
  const char* found = std::getenv(name.c_str());
  if (found == nullptr) return false;
  value = found;
  return true;
}

}  // namespace songconv::platform
