// A library preloaded into the songconv binary by a test: it logs each
// fsync, as "file" or "directory", to the file that SONGCONV_FSYNC_LOG
// names, then does the real fsync.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static Fsync real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
  struct stat st;
  const char* log = std::getenv("SONGCONV_FSYNC_LOG");
  if (log != nullptr && fstat(fd, &st) == 0) {
    int out = open(log, O_WRONLY | O_CREAT | O_APPEND, 0600);
    const char* line = S_ISDIR(st.st_mode) ? "directory\n" : "file\n";
    if (out >= 0) {
      [[maybe_unused]] ssize_t ignored = write(out, line, std::strlen(line));
      close(out);
    }
  }
  return real(fd);
}
