// The run's messages.  Each is formatted into at most 255 characters and
// handed to the registered output function: error messages always,
// verbose messages at a verbose level of 1 or more.  With -L every message
// also goes to rsrcmgr.err.  Without an output function a verbose message
// that would be shown prints "No output function registered\n" on
// standard output and ends the run fatally; an error message ends it
// silently.  Any thread; one message at a time.
#pragma once

#include "vxrm.h"

namespace rmgr {

constexpr int kMessageMax = 255;

void set_output(rm_output_fn fn);
rm_output_fn output();

void rm_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void rm_verbose(const char *format, ...) __attribute__((format(printf, 1, 2)));
// "<what>: <system error text of errno>\n" as an error message.
void rm_syserr(const char *what);
// The final line of a run: as an error message that never ends the run.
void rm_final(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace rmgr
