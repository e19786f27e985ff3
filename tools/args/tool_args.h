// How the tools and benchmark programs read their arguments, all alike:
// options first (`--name VALUE`), then the operands. `--help` (or `-h`)
// prints the usage and what the program does, and exits 0. An unknown
// option, a missing value, a number that does not parse or is out of range,
// or a wrong count of operands prints what is wrong and the usage line on
// standard error and exits 2; a program reads all its arguments before it
// writes anything, so then nothing is written.
//
//   ToolArgs args{argc, argv, "name", "usage: name [--count N] OUT", "What it does.\n"};
//   while (const char* option = nextOption(args)) {
//     if (!isOption(option, "--count")) unknownOption(args, option);
//     count = numberArgument(args, option, optionValue(args, option), 1, 100);
//   }
//   const char* out = operands(args, 1, 1)[0];
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace songconv::tools {

struct ToolArgs {
  int argc;
  char** argv;
  const char* name;   // the program's name in messages
  const char* usage;  // one line: "usage: name ..."
  const char* help;   // what the program does and its arguments, lines ended by '\n'
  int next = 1;       // the next argument to read
  bool optionsEnded = false;
};

// Wrong usage: says what, then the usage line, and exits 2.
[[noreturn]] inline void refuseUsage(const ToolArgs& args, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n%s\n", args.name, what.c_str(), args.usage);
  std::exit(2);
}

inline bool isOption(const char* arg, const char* option) {
  return std::strcmp(arg, option) == 0;
}

// The next option, or nullptr where the options end: at "--" (read), at "-"
// or at the first operand. Answers --help and -h itself.
inline const char* nextOption(ToolArgs& args) {
  if (args.optionsEnded || args.next >= args.argc) return nullptr;
  const char* arg = args.argv[args.next];
  if (isOption(arg, "--")) {
    ++args.next;
    args.optionsEnded = true;
    return nullptr;
  }
  if (arg[0] != '-' || arg[1] == '\0') return nullptr;
  ++args.next;
  if (isOption(arg, "--help") || isOption(arg, "-h")) {
    std::printf("%s\n%s", args.usage, args.help);
    std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1);
  }
  return arg;
}

[[noreturn]] inline void unknownOption(const ToolArgs& args, const char* option) {
  refuseUsage(args, std::string(option) + ": unknown option");
}

// The value that follows option.
inline const char* optionValue(ToolArgs& args, const char* option) {
  if (args.next >= args.argc) refuseUsage(args, std::string(option) + ": needs a value");
  return args.argv[args.next++];
}

// text as a whole number from low to high, said as what when it is not one.
inline long long numberArgument(const ToolArgs& args, const char* what, const char* text,
                                long long low, long long high) {
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(text, &end, 10);
  bool digitFirst =
      (text[0] >= '0' && text[0] <= '9') || (text[0] == '-' && text[1] >= '0' && text[1] <= '9');
  if (!digitFirst || *end != '\0' || errno == ERANGE || value < low || value > high) {
    refuseUsage(args, std::string(what) + ": \"" + text + "\" is not a whole number from " +
                          std::to_string(low) + " to " + std::to_string(high));
  }
  return value;
}

// The operands, from min to max of them; one that begins with '-' before a
// "--" is an unknown option.
inline std::vector<const char*> operands(ToolArgs& args, int min, int max) {
  std::vector<const char*> found;
  for (; args.next < args.argc; ++args.next) {
    const char* arg = args.argv[args.next];
    if (!args.optionsEnded && isOption(arg, "--")) {
      args.optionsEnded = true;
      continue;
    }
    if (!args.optionsEnded && arg[0] == '-' && arg[1] != '\0') unknownOption(args, arg);
    found.push_back(arg);
  }
  int count = static_cast<int>(found.size());
  if (count < min) refuseUsage(args, "too few arguments");
  if (count > max) refuseUsage(args, "too many arguments");
  return found;
}

}  // namespace songconv::tools
