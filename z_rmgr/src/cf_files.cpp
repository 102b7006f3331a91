/*
 * Shared by the readers: opens a file of the data directory and words the reports for a missing
 * file or a skipped line.
 */
#include "cf_files.h"

#include "rm_output.h"

namespace rmgr {

FILE *open_cf(const Run &r, const char *name, std::string *path) {
    *path = join_path(r.datadir, name);
    return open_path(*path, "r");
}

void report_missing(const std::string &path, const char *message) {
    rm_syserr(path.c_str());
    rm_error("%s", message);
}

void abort_missing(const char *message) {
    rm_error("%s", message);
    rm_error("Aborting resource manager.\n");
    // Must not return: the callers go straight on to read from f.
    fatal_end();
}

void report_short_line(const char *file, int line) {
    rm_error("rsrcm: %s line %d: missing or malformed fields, line skipped.\n", file, line);
}

}  // namespace rmgr
