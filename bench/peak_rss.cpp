// Runs a command with its output discarded and prints its peak resident
// memory in KiB, as getrusage reports it; a command that cannot be started
// gets a message and no figure.
//
//   peak_rss COMMAND [ARG...]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tool_args.h"

int main(int argc, char** argv) {
  using namespace songconv::tools;
  ToolArgs args{argc, argv, "peak_rss", "usage: peak_rss COMMAND [ARG...]",
                "Runs COMMAND with its output discarded and prints its peak resident memory\n"
                "in KiB; exits 0 when the command did.\n"};
  while (const char* option = nextOption(args)) unknownOption(args, option);
  if (args.next >= argc) refuseUsage(args, "no command");
  char** command = argv + args.next;
  // The child reports a failed exec through a pipe that the exec closes.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    std::perror("peak_rss: pipe");
    return 1;
  }
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("peak_rss: fork");
    return 1;
  }
  if (pid == 0) {
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);
    dup2(devNull, 2);
    execvp(command[0], command);
    int error = errno;
    (void)!write(report[1], &error, sizeof error);
    _exit(127);
  }
  close(report[1]);
  int execError = 0;
  ssize_t got = 0;
  do {
    got = read(report[0], &execError, sizeof execError);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) < 0) {
    std::perror("peak_rss: wait4");
    return 1;
  }
  if (got == static_cast<ssize_t>(sizeof execError)) {
    std::fprintf(stderr, "peak_rss: %s: %s\n", command[0], std::strerror(execError));
    return 1;
  }
  std::printf("%ld\n", usage.ru_maxrss);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
