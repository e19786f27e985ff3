// A file's modification time as the program passes it on.
#pragma once

#include <cstdint>

namespace songconv {

// Seconds since 1970 (UTC); this where none is known (the file is not a
// regular one).
inline constexpr int64_t kUnknownTime = INT64_MIN;

}  // namespace songconv
