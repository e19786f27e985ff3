// Names from outside the database (a header row's column names, a sheet's
// name, a document's title) cleaned once, by one rule, for every output form
// and every front end: what the command line writes for --header is what
// the page writes and shows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace songconv {

// The most characters a cleaned name keeps: a field's limit.
inline constexpr size_t kMaxNameChars = 255;

// text as a name every form can hold: invalid UTF-8 as U+FFFD (one for each
// maximal subpart, so a sequence cut short is one), U+FFFE and U+FFFF as
// U+FFFD, the control characters (C0, DEL, C1) left out, everything else,
// spaces included, kept as it is, and at most maxChars characters.
std::string cleanName(std::string_view text, size_t maxChars = kMaxNameChars);

}  // namespace songconv
