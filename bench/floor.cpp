// The floor of an export's time: reads the database through in blocks as
// songconv does and writes as many bytes as its list has, with nothing else.
//
//   floor DB OUT BYTES
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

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
  if (argc != 4) {
    std::fprintf(stderr, "usage: floor DB OUT BYTES\n");
    return 2;
  }
  unsigned long long left = std::strtoull(argv[3], nullptr, 10);
  int in = open(argv[1], O_RDONLY);
  int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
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
