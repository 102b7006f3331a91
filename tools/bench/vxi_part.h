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

}  // namespace kdbench
