// The floor of an export's time: reads the database through in blocks as
// songconv does and writes as many bytes as its list has, with nothing else.
//
//   floor DB OUT BYTES
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tool_args.h"

namespace {

constexpr size_t kBlock = 128 * 1024;  // songconv's read and write blocks

bool writeAll(int fd, const unsigned char* bytes, size_t count) {
  while (count > 0) {
    ssize_t done = write(fd, bytes, count);
    if (done < 0) return false;
    bytes += done;
    count -= static_cast<size_t>(done);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace songconv::tools;
  ToolArgs args{argc, argv, "floor", "usage: floor DB OUT BYTES",
                "Reads DB through in songconv's blocks and writes BYTES bytes to OUT, with\n"
                "nothing else: the floor of an export's time.\n"};
  while (const char* option = nextOption(args)) unknownOption(args, option);
  std::vector<const char*> given = operands(args, 3, 3);
  // Up to 16 GiB: more than any list of a database.
  auto left = static_cast<unsigned long long>(
      numberArgument(args, "BYTES", given[2], 0, 16LL * 1024 * 1024 * 1024));
  int in = open(given[0], O_RDONLY);
  int out = in < 0 ? -1 : open(given[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) {
    std::perror("floor");
    return 1;
  }
  std::vector<unsigned char> block(kBlock);
  // One block read for each written, while either lasts.
  bool reading = true;
  while (reading || left > 0) {
    if (reading) {
      ssize_t got = read(in, block.data(), kBlock);
      if (got < 0) {
        std::perror("floor: read");
        return 1;
      }
      reading = got > 0;
    }
    size_t take = left < kBlock ? static_cast<size_t>(left) : kBlock;
    if (!writeAll(out, block.data(), take)) {
      std::perror("floor: write");
      return 1;
    }
    left -= take;
  }
  if (close(out) != 0) {
    std::perror("floor: close");
    return 1;
  }
  close(in);
  return 0;
}
