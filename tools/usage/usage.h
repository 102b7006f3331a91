// The command-line convention of the suite's own programs: "--help" as the
// first argument prints the program's usage on standard output and ends it with exit code 0
// before it does anything else; a usage error (an unknown option or
// command, a missing or extra argument) prints the usage on standard error
// and ends it with exit code 2.
#pragma once

namespace kdusage {

constexpr int kExitUsage = 2;

// -1 when the first argument is not "--help"; else prints usage (its text, with its
// line ends) on standard output and returns 0.
int help(int argc, char *const argv[], const char *usage);

// Prints usage on standard error; returns kExitUsage.
int error(const char *usage);

}  // namespace kdusage
