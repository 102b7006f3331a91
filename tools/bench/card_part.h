// The card part: a section with Bus= (ISA or PCI) and Model= is a card of
// the simulated PC, which the kernel host builds from the bench file when
// it starts (sim/machine); the bench daemon starts nothing for it, and
// stopping the bench stops the kernel host, so its next start builds the
// PC from the bench file again.
#pragma once

#include "bench_parts.h"

namespace kdbench {

// The kernel host's service.
constexpr const char *kKernelHost = "kdkernelhost";

extern const PartKind kCardPart;
// The sections [CMDMOD<n>] and [CMDMOD<n>.LA<la>] of the command modules
// the cards' models attach (CommandModule=<primary> CMDMOD<n>): served by
// the kernel host with their card.
extern const PartKind kCommandModulePart;

// Stops the kernel host when it runs: "" when it has ended or was not
// running, else why not.
std::string stop_kernel_host();

}  // namespace kdbench
