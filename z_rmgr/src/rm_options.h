// The run's options: a POSIX-style scanner over "iLMpTvt:d:x:D:I:P:S:W:"
// (flags may be grouped, a value follows its letter or is the next
// argument, scanning stops at the first argument that is not an option or
// after "--") and the usage text.
#pragma once

#include "rm_run.h"

namespace rmgr {

// Fills opt from argv[1..argc-1].  An unknown option or a missing value is
// reported on standard error as "<program>: illegal option -- <c>" or
// "<program>: option requires an argument -- <c>"; then false.
bool scan_options(int argc, char **argv, const char *program, Options &opt);

// The usage text, to the output function; display_dir is the -D default.
void print_usage(const char *program, const char *display_dir);

}  // namespace rmgr
