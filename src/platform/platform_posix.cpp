// The platform layer on POSIX systems.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <acl/libacl.h>
#include <attr/error_context.h>
#include <attr/libattr.h>
#include <linux/magic.h>
#include <sys/acl.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#endif

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/temp_name.h"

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
  FileId id{S_ISREG(st.st_mode) ? FileKind::kRegular : FileKind::kOther,
            static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  if (S_ISREG(st.st_mode)) id.modified = static_cast<int64_t>(st.st_mtime);
  return id;
}

// The temporary file to remove when a signal ends the process, and while
// naming is set, the main thread giving it a name. A signal handler can reach
// nothing but such variables.
std::atomic<const char*> pendingTemp{nullptr};
std::atomic<bool> naming{false};
constexpr int kCleanupSignals[] = {SIGHUP, SIGINT, SIGTERM, SIGPIPE};

extern "C" void removePendingTemp(int sig) {
  // On another thread (a worker's), wait for the file's name: the main
  // thread holds these signals back for the one call that makes it.
  while (naming.load()) {
  }
  if (const char* path = pendingTemp.load()) unlink(path);
  signal(sig, SIG_DFL);
  raise(sig);
}

// A signal the caller ignored (nohup's SIGHUP, a shell's trap '' INT) stays
// ignored: the run goes on, and a write to a closed pipe fails with EPIPE.
void installCleanupHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int sig : kCleanupSignals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = removePendingTemp;
    sigaction(sig, &action, nullptr);
  }
}

// The name the handler removes, kept here: set only while a Naming is held.
std::string& pendingName() {
  static std::string name;
  return name;
}

// While held, the call that gives the temporary file a name and the note of
// that name are one step to the handler: the signals are held back from this
// thread, and a handler on another thread waits. A signal in between is
// handled once the Naming ends, and then removes the file.
class Naming {
 public:
  Naming() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kCleanupSignals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
    naming.store(true);
  }
  ~Naming() {
    naming.store(false);
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  Naming(const Naming&) = delete;
  Naming& operator=(const Naming&) = delete;

  // The handler's file from now on.
  static void remove(const std::string& path) {
    pendingTemp.store(nullptr);
    pendingName() = path;
    pendingTemp.store(pendingName().c_str());
  }

 private:
  sigset_t old_;
};

// A name for a file of this run in dir, short whatever the output's name:
// ".songconv-" and six letters or digits that differ from call to call.
std::string shortNameIn(const std::string& dir) {
  static uint64_t state = 0;
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return shortTempName(dir, state,
                       static_cast<uint64_t>(now.tv_nsec) ^ static_cast<uint64_t>(getpid()) << 32);
}

// A new named file in dir, for a file system that has no unnamed ones; the
// handler's file from the moment it exists.
int createNamedIn(const std::string& dir, mode_t mode, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = shortNameIn(dir);
    Naming naming;
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) Naming::remove(name);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

#if defined(__linux__)
// The first error that libacl or libattr reports through their error
// context; nothing is printed.
struct CopyErrors {
  error_context context;
  Error first;
};

void noteCopyError(error_context* context, const char*, ...) {
  auto* errors = reinterpret_cast<CopyErrors*>(context);
  if (errors->first == 0) errors->first = errno != 0 ? errno : EIO;
}

// Copies the ACL and the extended attributes of target to fd. A target that
// the user cannot read still gives its ACL; it is refused only if it has
// extended attributes that would be lost.
Error copyAclAndAttributes(int fd, const std::string& target) {
  CopyErrors errors{{noteCopyError, nullptr, nullptr}, 0};
  int source = open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (source >= 0) {
    const char* name = target.c_str();
    if (perm_copy_fd(name, source, name, fd, &errors.context) != 0 ||
        attr_copy_fd(name, source, name, fd, nullptr, &errors.context) != 0) {
      if (errors.first == 0) errors.first = errno != 0 ? errno : EIO;
    }
    close(source);
    return errors.first;
  }
  if (errno != EACCES) return errno;
  if (acl_t acl = acl_get_file(target.c_str(), ACL_TYPE_ACCESS)) {
    Error error = acl_set_fd(fd, acl) == 0 ? 0 : errno;
    acl_free(acl);
    if (error != 0) return error;
  } else if (errno != ENOTSUP && errno != ENOSYS) {
    return errno;
  }
  char names[4096];
  ssize_t length = listxattr(target.c_str(), names, sizeof names);
  if (length < 0) return errno == ENOTSUP || errno == ENOSYS ? 0 : errno;
  for (ssize_t i = 0; i < length; i += static_cast<ssize_t>(std::strlen(names + i)) + 1) {
    if (std::strncmp(names + i, "system.posix_acl_", 17) != 0) return EACCES;
  }
  return 0;
}

// Takes away what the owning group's entry allows (the group bits of a file
// without an ACL), leaving the named entries and the mask as they are.
Error clearGroupEntry(int fd, mode_t mode) {
  acl_t acl = acl_get_fd(fd);
  if (acl == nullptr) {
    if (errno != ENOTSUP && errno != ENOSYS) return errno;
    return fchmod(fd, mode & ~static_cast<mode_t>(S_IRWXG)) == 0 ? 0 : errno;
  }
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
       which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    acl_permset_t permissions;
    if (acl_get_tag_type(entry, &tag) == 0 && tag == ACL_GROUP_OBJ &&
        acl_get_permset(entry, &permissions) == 0) {
      acl_clear_perms(permissions);
      acl_set_permset(entry, permissions);
    }
  }
  Error error = acl_set_fd(fd, acl) == 0 ? 0 : errno;
  acl_free(acl);
  return error;
}
#endif

// Gives the temporary file what the file it replaces has: the owner where
// the system allows it (root, or a group the user is in), the ACL and the
// extended attributes, then the permission bits, which the change of owner
// cleared in part. Where the owner or the group could not be kept, what
// would now be given to the user or to the user's group is taken away: the
// set-user-ID or set-group-ID bit, and the owning group's entry.
Error copyAttributes(int fd, const std::string& target, const struct stat& old) {
  if (fchown(fd, old.st_uid, old.st_gid) != 0) {
    // Not allowed to give the file away: keep at least the group if possible.
    [[maybe_unused]] int ignored = fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  }
  struct stat now;
  if (fstat(fd, &now) != 0) return errno;
#if defined(__linux__)
  if (Error error = copyAclAndAttributes(fd, target)) return error;
#else
  (void)target;
#endif
  mode_t mode = old.st_mode & 07777;
  if (now.st_uid != old.st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
  if (now.st_gid != old.st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
  if (fchmod(fd, mode) != 0) return errno;
  if (now.st_gid == old.st_gid) return 0;
#if defined(__linux__)
  return clearGroupEntry(fd, mode);
#else
  return fchmod(fd, mode & ~static_cast<mode_t>(S_IRWXG)) == 0 ? 0 : errno;
#endif
}

#if defined(O_TMPFILE)
// Whether errno, after an open with O_TMPFILE, says that the file system (or
// the system) has no unnamed files.
bool noUnnamedFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}
#endif

// The standard streams that were closed when the program started: their
// descriptors hold the null device, but reading or writing them fails, as it
// would have (a list meant for a closed standard output is not lost quietly).
bool closedAtStart[3] = {false, false, false};

int standardDescriptor(int fd) {
  return closedAtStart[fd] ? -1 : fd;
}

bool allDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Whether folder is on /proc, whose links name open files by their path
// (with " (deleted)" after a removed one's), not by a path to follow.
bool onProc(const std::string& folder) {
#if defined(__linux__)
  struct statfs fs;
  return statfs(folder.empty() ? "." : folder.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
#else
  (void)folder;
  return false;
#endif
}

// The number of the descriptor that path names when it is an entry of this
// process's descriptor folder on /proc (/proc/self/fd/N, /dev/fd/N, which
// leads there, /proc/PID/fd/N, a thread's /proc/thread-self/fd/N); -1 for
// any other path.
int ownDescriptorEntry(const std::string& path) {
  std::string dir = directoryOf(path);
  std::string name = path.substr(dir.size());
  if (!allDigits(name) || name.size() > 9 || !onProc(dir)) return -1;
  char* real = realpath(dir.empty() ? "." : dir.c_str(), nullptr);
  if (real == nullptr) return -1;
  std::string folder = real;
  std::free(real);
  std::string own = "/proc/" + std::to_string(getpid());
  bool ours = folder == own + "/fd";
  std::string tasks = own + "/task/";
  if (!ours && folder.rfind(tasks, 0) == 0 && folder.ends_with("/fd")) {
    ours = allDigits(folder.substr(tasks.size(), folder.size() - tasks.size() - 3));
  }
  return ours ? std::stoi(name) : -1;
}

// The next path in a chain of links from link, whose text is text.
std::string linkedPath(const std::string& link, const std::string& text) {
  return text[0] == '/' ? text : directoryOf(link) + text;
}

// The text of the symbolic link at path, whose lstat is st.
Error readLink(const std::string& path, const struct stat& st, std::string& text) {
  text.assign(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
  ssize_t length = readlink(path.c_str(), text.data(), text.size());
  if (length < 0) return errno;
  if (static_cast<size_t>(length) == text.size()) return ENAMETOOLONG;
  text.resize(static_cast<size_t>(length));
  return length == 0 ? ENOENT : 0;
}

}  // namespace

std::string errorText(Error error) {
  return std::strerror(error);
}

Error openStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one.
    int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null < 0) return errno;
    if (null != fd) {
      close(null);
      return EBADF;
    }
    closedAtStart[fd] = true;
  }
  return 0;
}

File standardInput() {
  return File{standardDescriptor(STDIN_FILENO)};
}

File standardOutput() {
  return File{standardDescriptor(STDOUT_FILENO)};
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

// A named temporary file stays until it is removed by name; an unnamed one
// is given a short name beside target, through the link to it that /proc
// shows (or, without /proc, AT_EMPTY_PATH, which needs privilege).
Error keepTempFile(File file, const std::string& target, std::string& tempPath) {
  if (!tempPath.empty()) return 0;
  std::string self = "/proc/self/fd/" + std::to_string(fdOf(file));
  std::string dir = directoryOf(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = shortNameIn(dir);
    Naming naming;
    int linked = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
#if defined(AT_EMPTY_PATH)
    if (linked != 0 && errno == ENOENT) {
      linked = linkat(fdOf(file), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
      if (linked != 0 && errno != EEXIST) errno = ENOENT;
    }
#endif
    if (linked == 0) {
      Naming::remove(name);
      tempPath = name;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

void linkAsTarget(File file, const std::string& tempPath, const std::string& target, bool& linked) {
  linked = false;
  if (!tempPath.empty()) return;
  // linkat never replaces a name: with a file at target it fails (EEXIST),
  // and the file takes the way through a short name and a rename.
  std::string self = "/proc/self/fd/" + std::to_string(fdOf(file));
  int done = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW);
#if defined(AT_EMPTY_PATH)
  if (done != 0 && errno == ENOENT) {
    done = linkat(fdOf(file), "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH);
  }
#endif
  linked = done == 0;
}

Error seekFile(File file, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return EINVAL;
  return lseek(fdOf(file), static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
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

Error openNamedDescriptor(const std::string& path, File& file, bool& named) {
  named = false;
  std::string hop = path;
  // As many links as resolveOutputPath follows; past them it says so.
  for (int hops = 0; hops <= 40; ++hops) {
    if (int fd = ownDescriptorEntry(hop); fd >= 0) {
      named = true;
      if (fd <= STDERR_FILENO && closedAtStart[fd]) return EBADF;
      int flags = fcntl(fd, F_GETFL);
      if (flags < 0) return errno;
      // Open for reading only (or only as a place, O_PATH): a write would fail.
      if ((flags & O_ACCMODE) == O_RDONLY || (flags & O_PATH) == O_PATH) return EBADF;
      // A copy shares the open file, its offset and its O_APPEND.
      int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (copy < 0) return errno;
      file.handle = copy;
      return 0;
    }
    struct stat st;
    std::string text;
    if (lstat(hop.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || readLink(hop, st, text) != 0) {
      return 0;
    }
    hop = linkedPath(hop, text);
  }
  return 0;
}

Error resolveOutputPath(const std::string& path, std::string& target) {
  target = path;
  // As many links in a chain as the system itself follows: 40.
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (lstat(target.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISLNK(st.st_mode)) return 0;
    if (hops == 40) return ELOOP;
    std::string link;
    if (Error error = readLink(target, st, link)) return error;
    std::string next = linkedPath(target, link);
    // A link of /proc (another process's descriptor) shows where its file
    // was: followed only while that path is still the same file, never to
    // make a file named after it ("gone.txt (deleted)").
    if (onProc(directoryOf(target))) {
      struct stat file, named;
      if (stat(target.c_str(), &file) != 0) return errno;
      if (stat(next.c_str(), &named) != 0 || file.st_dev != named.st_dev ||
          file.st_ino != named.st_ino) {
        return ENOENT;
      }
    }
    target = next;
  }
}

Error checkReplaceable(const std::string& target, bool& folderAtFault) {
  folderAtFault = false;
  struct stat file;
  bool exists = stat(target.c_str(), &file) == 0;
  if (!exists && errno != ENOENT) return errno;
  // As the system would judge a write: root may write a read-only file.
  if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return errno;
  std::string dir = directoryOf(target);
  const char* folder = dir.empty() ? "." : dir.c_str();
  struct stat st;
  Error error = 0;
  if (faccessat(AT_FDCWD, folder, W_OK | X_OK, AT_EACCESS) != 0) {
    error = errno;
  } else if (stat(folder, &st) != 0) {
    error = errno;
  } else if (exists && (st.st_mode & S_ISVTX) != 0 && geteuid() != 0 && file.st_uid != geteuid() &&
             st.st_uid != geteuid()) {
    // A sticky folder lets only a file's owner (or the folder's) rename
    // over it.
    error = EPERM;
  }
  // A folder that does not exist is said as the output's path, as always.
  folderAtFault = error != 0 && error != ENOENT && error != ENOTDIR;
  return error;
}

std::string folderOf(const std::string& path) {
  std::string dir = directoryOf(path);
  return dir.empty() ? "./" : dir;
}

Error createTempBeside(const std::string& target, File& file, std::string& tempPath) {
  tempPath.clear();
  // In place before the file can have a name.
  installCleanupHandlers();
  struct stat old;
  bool replacing = stat(target.c_str(), &old) == 0;
  if (!replacing && errno != ENOENT) return errno;
  // A file that replaces another is private until it has the old one's
  // permissions; a new one is created as any new file there is.
  mode_t mode = replacing ? 0600 : 0666;
  std::string dir = directoryOf(target);
  int fd = -1;
#if defined(O_TMPFILE)
  fd = open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0 && noUnnamedFiles(errno)) fd = createNamedIn(dir, mode, tempPath);
#else
  fd = createNamedIn(dir, mode, tempPath);
#endif
  if (fd < 0) {
    tempPath.clear();
    return errno;
  }
  file.handle = fd;
  if (Error error = replacing ? copyAttributes(fd, target, old) : 0) {
    close(fd);
    file.handle = -1;
    if (!tempPath.empty()) {
      unlink(tempPath.c_str());
      clearInterruptCleanup();
    }
    tempPath.clear();
    return error;
  }
  return 0;
}

Error replaceFile(const std::string& tempPath, const std::string& target) {
  return rename(tempPath.c_str(), target.c_str()) == 0 ? 0 : errno;
}

// The rename is durable once the directory that holds it is synced.
Error syncFolderOf(const std::string& target) {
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

void clearInterruptCleanup() {
  pendingTemp.store(nullptr);
}

Error writeText(Stream stream, std::string_view text) {
  File file{standardDescriptor(stream == Stream::kOutput ? STDOUT_FILENO : STDERR_FILENO)};
  return writeFile(file, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// A terminal is always another program's (the shell's).
bool consoleOfItsOwn() {
  return false;
}

void waitForKey() {}

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

Error outOfMemory() {
  return ENOMEM;
}

unsigned usableCpuCount() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<unsigned>(count) : 1;
  }
#endif
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

bool environmentVariable(const std::string& name, std::string& value) {
  const char* found = std::getenv(name.c_str());
  if (found == nullptr) return false;
  value = found;
  return true;
}

}  // namespace songconv::platform
