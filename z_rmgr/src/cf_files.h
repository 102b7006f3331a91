// The seven configuration files of the data directory and what a run
// takes from each (the steps that use the results follow the VXI rules).
// Every reader reports through the run's messages; a line with fewer
// fields than its file needs, or a number field that is not a number, is
// skipped and reported with the file and line number.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cf_line.h"
#include "rm_run.h"

namespace rmgr {

// vmedev.cf: one VME record per line, appended to r.vme.
void read_vmedev(Run &r);
// dynamic.cf: the requests of dynamic configuration, into r.dynamic.
void read_dynamic(Run &r);
// cmdrsrvt.cf: commander changes between passed devices.  Missing: fatal.
void read_cmdrsrvt(Run &r);
// irq.cf: handler and interrupter lines.  Missing: r.irq_step_skipped.
void read_irq(Run &r);
// ttltrig.cf: trigger line routes.  Missing: r.trigger_step_skipped.
void read_ttltrig(Run &r);
// names.cf: device names.  Missing: fatal.
void read_names(Run &r);
// oride.cf: 16-bit register writes into A16 through the run's bus access.
void read_oride(Run &r);

// For the readers: the file in the data directory, opened for reading;
// null when it cannot be opened (path gets its path either way).
FILE *open_cf(const Run &r, const char *name, std::string *path);
// The missing-file report of a file whose absence is not fatal: the system
// error text for its path, then message.
void report_missing(const std::string &path, const char *message);
// The missing-file report of cmdrsrvt.cf and names.cf: message, then
// "Aborting resource manager.\n", and the fatal end.
void abort_missing(const char *message);
// Reports a line skipped for missing or malformed fields.
void report_short_line(const char *file, int line);

}  // namespace rmgr
