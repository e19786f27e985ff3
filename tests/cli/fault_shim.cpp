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
//   SONGCONV_FULL_AFTER=N  writes to files other than the standard streams
//                          fail with ENOSPC once N bytes have gone to them
//   SONGCONV_SIGNAL_AT=N   the signal SONGCONV_SIGNAL (a number, SIGTERM if
//                          unset) is raised on the thread that makes the
//                          N-th call of those below that reach the system
//                          (files, links, attributes, ACLs, signals, threads,
//                          the clock), just before it is made
#include <acl/libacl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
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

// Counts the calls, and raises the signal before the one asked for.
void beforeCall() {
  static const long target = [] {
    const char* at = std::getenv("SONGCONV_SIGNAL_AT");
    return at != nullptr ? std::atol(at) : 0L;
  }();
  static std::atomic<long> calls{0};
  if (target <= 0 || calls.fetch_add(1) + 1 != target) return;
  const char* number = std::getenv("SONGCONV_SIGNAL");
  raise(number != nullptr ? std::atoi(number) : SIGTERM);
}

bool takesMode(int flags) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

int openVia(const char* symbol, const char* path, int flags, mode_t mode) {
  using Open = int (*)(const char*, int, ...);
  beforeCall();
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
  beforeCall();
  if (isSet("SONGCONV_SHORT_WRITES")) {
    size_t most = 1 + calls++ % 7;
    if (count > most) count = most;
  }
  static unsigned long long written = 0;
  if (const char* full = std::getenv("SONGCONV_FULL_AFTER"); full != nullptr && fd > 2) {
    const unsigned long long room = std::strtoull(full, nullptr, 10);
    if (written >= room) {
      errno = ENOSPC;
      return -1;
    }
    if (count > room - written) count = static_cast<size_t>(room - written);
  }
  const ssize_t done = real(fd, bytes, count);
  if (done > 0 && fd > 2) written += static_cast<unsigned long long>(done);
  return done;
}

extern "C" ssize_t read(int fd, void* bytes, size_t count) {
  using Read = ssize_t (*)(int, void*, size_t);
  static Read real = next<Read>("read");
  beforeCall();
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
  beforeCall();
  if (isSet("SONGCONV_KILL_AT_LINK")) raise(SIGKILL);
  return real(fromDir, from, toDir, to, flags);
}

extern "C" int rename(const char* from, const char* to) {
  using Rename = int (*)(const char*, const char*);
  static Rename real = next<Rename>("rename");
  beforeCall();
  if (isSet("SONGCONV_KILL_AT_RENAME")) raise(SIGKILL);
  return real(from, to);
}

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static Fsync real = next<Fsync>("fsync");
  using Fstat = int (*)(int, struct stat*);
  static Fstat realFstat = next<Fstat>("fstat");
  beforeCall();
  struct stat st;
  if (isSet("SONGCONV_FAIL_FOLDER_SYNC") && realFstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}

// The other calls, each counted and passed on as it is.
#define PASS_ON(result, name, params, args) \
  extern "C" result name params {           \
    using Real = result(*) params;          \
    static Real real = next<Real>(#name);   \
    beforeCall();                           \
    return real args;                       \
  }

PASS_ON(int, close, (int fd), (fd))
PASS_ON(off_t, lseek, (int fd, off_t offset, int whence), (fd, offset, whence))
PASS_ON(int, sched_getaffinity, (pid_t pid, size_t size, cpu_set_t* set), (pid, size, set))
PASS_ON(int, fstat, (int fd, struct stat* st), (fd, st))
PASS_ON(int, stat, (const char* path, struct stat* st), (path, st))
PASS_ON(int, lstat, (const char* path, struct stat* st), (path, st))
PASS_ON(int, statfs, (const char* path, struct statfs* st), (path, st))
PASS_ON(int, faccessat, (int dir, const char* path, int mode, int flags), (dir, path, mode, flags))
PASS_ON(int, fchmod, (int fd, mode_t mode), (fd, mode))
PASS_ON(int, fchown, (int fd, uid_t user, gid_t group), (fd, user, group))
PASS_ON(int, unlink, (const char* path), (path))
PASS_ON(ssize_t, readlink, (const char* path, char* text, size_t size), (path, text, size))
PASS_ON(char*, realpath, (const char* path, char* resolved), (path, resolved))
PASS_ON(int, sync_file_range, (int fd, off64_t offset, off64_t count, unsigned flags),
        (fd, offset, count, flags))
PASS_ON(ssize_t, listxattr, (const char* path, char* names, size_t size), (path, names, size))
PASS_ON(ssize_t, flistxattr, (int fd, char* names, size_t size), (fd, names, size))
PASS_ON(ssize_t, fgetxattr, (int fd, const char* name, void* value, size_t size),
        (fd, name, value, size))
PASS_ON(int, fsetxattr, (int fd, const char* name, const void* value, size_t size, int flags),
        (fd, name, value, size, flags))
PASS_ON(acl_t, acl_get_file, (const char* path, acl_type_t type), (path, type))
PASS_ON(acl_t, acl_get_fd, (int fd), (fd))
PASS_ON(int, acl_set_fd, (int fd, acl_t acl), (fd, acl))
PASS_ON(int, sigaction, (int sig, const struct sigaction* action, struct sigaction* old),
        (sig, action, old))
PASS_ON(int, pthread_sigmask, (int how, const sigset_t* set, sigset_t* old), (how, set, old))
PASS_ON(int, pthread_create,
        (pthread_t * thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg),
        (thread, attr, start, arg))
PASS_ON(int, clock_gettime, (clockid_t clock, struct timespec* time), (clock, time))

extern "C" int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = takesMode(flags) ? va_arg(args, mode_t) : 0;
  va_end(args);
  using Openat = int (*)(int, const char*, int, ...);
  static Openat real = next<Openat>("openat");
  beforeCall();
  return real(dir, path, flags, mode);
}

// fcntl's third argument, when it has one, is a number or a pointer: passed
// on in the register either takes.
extern "C" int fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* arg = va_arg(args, void*);
  va_end(args);
  using Fcntl = int (*)(int, int, ...);
  static Fcntl real = next<Fcntl>("fcntl");
  beforeCall();
  return real(fd, command, arg);
}
