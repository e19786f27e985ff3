// A library preloaded into the songconv binary by a test, to make memory
// run out: with SONGCONV_FAIL_ALLOCS_FROM=N, an allocation (malloc) of N
// bytes or more fails with ENOMEM. Never preloaded beside the sanitizers,
// whose allocator it would stand in for.
#include <cerrno>
#include <cstddef>
#include <cstdlib>

// glibc's own allocator, which every allocation is handed to.
extern "C" void* __libc_malloc(size_t size);

extern "C" void* malloc(size_t size) {
  static const unsigned long long from = [] {
    const char* most = std::getenv("SONGCONV_FAIL_ALLOCS_FROM");
    return most != nullptr ? std::strtoull(most, nullptr, 10) : 0ULL;
  }();
  if (from != 0 && size >= from) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}
