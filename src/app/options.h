// The command line's options other than the forms' (run/forms.h), one row
// each: what the parser takes and --help says, read from here by both.
#pragma once

#include <cstdint>
#include <iterator>

namespace songconv {

enum class Option : uint8_t {
  kMark,     // the byte-order mark, for a form that takes one
  kAll,      // every list, for a form that takes every list
  kLetter,   // Letter paper, likewise
  kHeader,   // a first row of names, for a form that takes one
  kLists,    // alone: the lists' letters
  kKernels,  // alone: the conversion kernels built in
  kVersion,  // alone: the version and the kernel chosen
  kHelp,     // the help; wins over everything else before "--"
  kEnd,      // ends the options
};

// What an option asks of the form chosen with it.
enum class Needs : uint8_t {
  kNothing,
  kHeader,     // a form that takes a header row
  kMark,       // a form that takes a byte-order mark
  kEveryList,  // a form that takes every list
  kAlone,      // no other argument at all
};

struct OptionEntry {
  Option option;
  const char* name;
  const char* alias;     // another spelling, or ""
  const char* argument;  // the argument's name in --help, or "" for none
  Needs needs;
  const char* help;  // a line each
};

inline constexpr OptionEntry kOptionTable[] = {
    {Option::kMark, "--bom", "", "", Needs::kMark,
     "begin with the UTF-8 byte-order mark, which Excel needs\n"
     "to see UTF-8 in a file opened by double-click"},
    {Option::kAll, "--all", "", "", Needs::kEveryList,
     "every list in one workbook, a sheet each; no letter"},
    {Option::kLetter, "--letter", "", "", Needs::kEveryList,
     "printed on Letter paper instead of A4"},
    {Option::kHeader, "--header", "", "NAMES", Needs::kHeader,
     "a first row of names, one per field, NAMES one\n"
     "line of CSV (Title,Artist,C,D,E); in a workbook bold, with filters"},
    {Option::kLists, "--lists", "", "", Needs::kAlone,
     "the lists' letters, one a line, and nothing else"},
    {Option::kKernels, "--kernels", "", "", Needs::kAlone,
     "the conversion kernels built in, one a line, and nothing else"},
    {Option::kVersion, "--version", "", "", Needs::kAlone,
     "the version and the conversion kernel this CPU runs"},
    {Option::kHelp, "--help", "-h", "", Needs::kNothing, "this help, whatever else is given"},
    {Option::kEnd, "--", "", "", Needs::kNothing, "ends the options"},
};

constexpr bool optionsInOrder() {
  for (size_t i = 0; i < std::size(kOptionTable); ++i) {
    if (kOptionTable[i].option != static_cast<Option>(i)) return false;
  }
  return std::size(kOptionTable) == static_cast<size_t>(Option::kEnd) + 1;
}
static_assert(optionsInOrder(), "kOptionTable holds each option once, in its place");

}  // namespace songconv
