// A library preloaded into the songconv binary by a test, to make the
// system behave as some systems and file systems do:
//   SONGCONV_SHORT_WRITES  every write takes only 1 to 7 bytes, varying
//   SONGCONV_NO_TMPFILE    opening an unnamed file (O_TMPFILE) fails with
//                          EOPNOTSUPP, as on a file system without them
//   SONGCONV_FAIL_FOLDER_SYNC  an fsync of a directory fails with EIO
//   SONGCONV_KILL_AT_LINK  the process is killed (SIGKILL) as it calls linkat
//   SONGCONV_KILL_AT_RENAME    the process is killed (SIGKILL) as it calls rename
//   SONGCONV_FAIL_READS_BEFORE=N  a read of a regular file from an offset
//                          below N fails with EIO
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

namespace {

template <class Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool isSet(const char* name) {
  return std::getenv(name) != nullptr;
}

bool takesMode(int flags) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

int openVia(const char* symbol, const char* path, int flags, mode_t mode) {
  using Open = int (*)(const char*, int, ...);
  if (isSet("SONGCONV_NO_TMPFILE") && (flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return next<Open>(symbol)(path, flags, mode);
}

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
  using Write = ssize_t (*)(int, const void*, size_t);
  static Write real = next<Write>("write");
  static unsigned calls = 0;
  if (isSet("SONGCONV_SHORT_WRITES")) {
    size_t most = 1 + calls++ % 7;
    if (count > most) count = most;
  }
  return real(fd, bytes, count);
}

extern "C" ssize_t read(int fd, void* bytes, size_t count) {
  using Read = ssize_t (*)(int, void*, size_t);
  static Read real = next<Read>("read");
  if (const char* before = std::getenv("SONGCONV_FAIL_READS_BEFORE")) {
    struct stat st;
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && at >= 0 &&
        static_cast<unsigned long long>(at) < std::strtoull(before, nullptr, 10)) {
      errno = EIO;
      return -1;
    }
  }
  return real(fd, bytes, count);
}

extern "C" int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = takesMode(flags) ? va_arg(args, mode_t) : 0;
  va_end(args);
  return openVia("open", path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = takesMode(flags) ? va_arg(args, mode_t) : 0;
  va_end(args);
  return openVia("open64", path, flags, mode);
}

extern "C" int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  using Linkat = int (*)(int, const char*, int, const char*, int);
  static Linkat real = next<Linkat>("linkat");
  if (isSet("SONGCONV_KILL_AT_LINK")) raise(SIGKILL);
  return real(fromDir, from, toDir, to, flags);
}

extern "C" int rename(const char* from, const char* to) {
  using Rename = int (*)(const char*, const char*);
  static Rename real = next<Rename>("rename");
  if (isSet("SONGCONV_KILL_AT_RENAME")) raise(SIGKILL);
  return real(from, to);
}

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static Fsync real = next<Fsync>("fsync");
  struct stat st;
  if (isSet("SONGCONV_FAIL_FOLDER_SYNC") && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}
