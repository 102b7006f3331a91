// The card part: a section with Bus= (ISA or PCI) and Model= is a card of
// the simulated PC, which the kernel host builds from the bench file when
// it starts (sim/machine); the bench daemon starts nothing for it, and
// stopping the bench stops the kernel host, so its next start builds the
// PC from the bench file again.
#pragma once

#include "bench_parts.h"

namespace kdbench {

extern const PartKind kCardPart;

// Stops the kernel host when it runs: "" when it has ended or was not
// running, else why not.
std::string stop_kernel_host();

}  // namespace kdbench
