// The VXI mainframe part: the sections [MAINFRAME<n>] and
// [MAINFRAME<n>.LA<la>] are served by the service kdvxisim.  Starting a
// mainframe section checks every mainframe section of the bench (a bad
// key or value fails the start with its one line), then starts the
// service (at most 10 s; one already running is kept) and checks that it
// lists the mainframe's modules; the bench's stop stops the service.  A
// module section starts nothing of its own.
#pragma once

#include "bench_parts.h"

namespace kdbench {

extern const PartKind kVxiPart;

// Stops the service kdvxisim when it runs, whoever started it (the bench,
// or the first open that needed a mainframe): "" when it has ended or was
// not running, else why not.
std::string stop_vxi_sim();

}  // namespace kdbench
