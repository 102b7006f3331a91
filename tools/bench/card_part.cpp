/*
 * Matches the card and command-module sections of the bench file to part kinds and words their
 * descriptions. Both kinds share a start that succeeds at once and leaves the running part unset,
 * so the daemon gets nothing to check or revive from it. Ending the kernel host is a separate
 * call, not tied to a section.
 */
#include "card_part.h"

#include <strings.h>

#include "winhost/service.h"

namespace kdbench {
namespace {

// How long the kernel host's stop may take.
constexpr DWORD kKernelHostStopMs = 10000;

bool serves(const BenchSection &s) { return !s.value("Bus").empty(); }

std::string start(const BenchSection &, std::unique_ptr<RunningPart> &) { return ""; }

std::string describe(const BenchSection &s, bool) {
    std::string what = s.value("Model") + " card on the " + s.value("Bus") + " bus of the kernel host's PC";
    std::string instruments;
    // Gaps in the numbering are skipped: Instrument1=A and Instrument3=B give ", instruments A;
    // B".
    for (int i = 1; i <= 31; ++i) {
        std::string v = s.value(("Instrument" + std::to_string(i)).c_str());
        if (v.empty()) continue;
        instruments += (instruments.empty() ? "" : "; ") + v;
    }
    if (!instruments.empty()) what += ", instruments " + instruments;
    const std::string module = s.value("CommandModule");
    return module.empty() ? what : what + ", command module " + module;
}

// [CMDMOD<n>] and [CMDMOD<n>.LA<la>]: the backplane of a card's command
// module, which the card's model builds in the kernel host.
bool serves_module(const BenchSection &s) { return strncasecmp(s.name.c_str(), "CMDMOD", 6) == 0; }

std::string describe_module(const BenchSection &s, bool) {
    // The dot tells the two section forms apart: CMDMOD1 is the module itself, CMDMOD1.LA24 a
    // device behind it.
    return s.name.find('.') == std::string::npos ? "command module of a card of the kernel host's PC"
                                                 : "device behind a command module (" + s.value("Kind") + ")";
}

}  // namespace

const PartKind kCardPart = {"card", serves, start, describe};
const PartKind kCommandModulePart = {"command-module", serves_module, start, describe_module};

std::string stop_kernel_host() {
    LONG r = kdh_service_stop(kKernelHost, kKernelHostStopMs);
    // A host that was not running or is not installed counts as stopped, so the call can be
    // repeated.
    if (r == ERROR_SUCCESS || r == ERROR_SERVICE_NOT_ACTIVE || r == ERROR_SERVICE_DOES_NOT_EXIST) return "";
    return "the kernel host did not stop (error " + std::to_string(r) + ")";
}

}  // namespace kdbench
