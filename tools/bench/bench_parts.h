// The parts of the simulated bench: the kinds of simulated hardware the
// bench daemon knows, which bench sections each serves, how the daemon
// starts one and what `kdbench status` says about it.  A new simulator or
// daemon of the bench (a kernel host, a VXI backplane, LAN servers) is one
// more entry in the table of bench_parts.cpp.
#pragma once

#include <memory>
#include <string>

#include "bench_file.h"

namespace kdbench {

// What the daemon keeps running for one section until the bench stops.
// Its destructor ends it and undoes what it changed in the store.
class RunningPart {
public:
    virtual ~RunningPart() = default;
    // Asks the part whether it answers: "" when it does, else why not.
    virtual std::string check() = 0;
    // The daemon's supervisor: starts again what the part runs when it died
    // (part_watch.h); "" when it runs, else why it could not be started.
    virtual std::string revive() { return ""; }
};

struct PartKind {
    const char *name;
    // Whether the kind serves the section.
    bool (*serves)(const BenchSection &section);
    // Starts the part of the section: "" when done, with the running part
    // in out (left empty when the part lives in the processes that use it
    // and the daemon starts nothing), else what failed.
    std::string (*start)(const BenchSection &section, std::unique_ptr<RunningPart> &out);
    // What the section is attached to, for status (running: whether the
    // daemon runs).
    std::string (*describe)(const BenchSection &section, bool running);
};

// The kind that serves the section, or null.
const PartKind *find_part_kind(const BenchSection &section);

// What status says about a section no kind serves.
std::string describe_unserved(const BenchSection &section);

}  // namespace kdbench
