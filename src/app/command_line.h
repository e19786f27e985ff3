// The program's entry: checks the command line, runs one export, reports.
#pragma once

namespace songconv {

// Exit statuses.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Runs the program with main's arguments and returns its exit status.
int runConverter(int argc, char** argv);

}  // namespace songconv
