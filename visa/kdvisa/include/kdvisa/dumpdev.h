// The dump writer: every live VISA object of the process written to a text
// file, one object after another, nested by indentation.
#pragma once

#include <cstdio>

#include "visa.h"

// One dump file.  Every dump operation writes its lines through it.  Used
// under the VISA lock only (dumpall takes it), so no list or queue that a
// dump walks changes meanwhile.
class DumpDev {
  public:
    // Indentation of 40 spaces or more is written as 40 spaces and " ###".
    static constexpr int MAX_INDENT = 40;

    // Opens path (a Windows or host path, the caller's own) for writing,
    // replacing what is there, with ordinary file calls; then writes the
    // "Dump Time:" line.  A file that cannot be opened is logged, and the
    // writer then writes nothing.
    explicit DumpDev(const char *path);
    // Closes the file.
    ~DumpDev();
    DumpDev(const DumpDev &) = delete;
    DumpDev &operator=(const DumpDev &) = delete;

    // One line: the indentation, the formatted text and a line end.
    // Nothing without a file.
    void printf(const char *format, ...) __attribute__((format(printf, 2, 3)));
    // Changes the indentation by delta spaces (the dumps nest by 3 or 6);
    // it never goes below 0.
    void indent(int delta);
    int level() const { return level_; }
    void flush();
    bool isOpen() const { return file != nullptr; }

  private:
    FILE *file = nullptr;
    int level_ = 0;
};

extern "C" {
// The dump entries.  opendump makes the process's writer (closing the file
// of the one it replaces), dumpall writes the default resource manager with
// everything below it and the handle table under the VISA lock, closedump
// closes the file.  path and title are the caller's texts (not null).
void opendump(const char *path);
void dumpall(const char *title);
void closedump(void);
}
