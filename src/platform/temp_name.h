// The short name of a temporary file beside the output, shared by both
// platform files: folder (ending in its separator, or empty), ".songconv-"
// and six letters or digits. state carries the generator from call to
// call; entropy (the time, the process) is stirred into it each time, so
// that names differ between calls and between processes.
#pragma once

#include <cstdint>
#include <string>

namespace songconv::platform {

inline std::string shortTempName(const std::string& folder, uint64_t& state, uint64_t entropy) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  state = (state ^ entropy) * 6364136223846793005u + 1442695040888963407u;
  std::string name = folder + ".songconv-";
  for (int k = 0; k < 6; ++k) name += kDigits[(state >> (16 + 6 * k)) % 36];
  return name;
}

}  // namespace songconv::platform
