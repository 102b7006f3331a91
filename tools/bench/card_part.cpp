#include "card_part.h"

#include "winhost/service.h"

namespace kdbench {
namespace {

// The kernel host's service, and how long its stop may take.
constexpr const char *kKernelHost = "kdkernelhost";
constexpr DWORD kKernelHostStopMs = 10000;

bool serves(const BenchSection &s) { return !s.value("Bus").empty(); }

std::string start(const BenchSection &, std::unique_ptr<RunningPart> &) { return ""; }

std::string describe(const BenchSection &s, bool) {
    std::string what = s.value("Model") + " card on the " + s.value("Bus") + " bus of the kernel host's PC";
    std::string instruments;
    for (int i = 1; i <= 31; ++i) {
        std::string v = s.value(("Instrument" + std::to_string(i)).c_str());
        if (v.empty()) continue;
        instruments += (instruments.empty() ? "" : "; ") + v;
    }
    return instruments.empty() ? what : what + ", instruments " + instruments;
}

}  // namespace

const PartKind kCardPart = {"card", serves, start, describe};

std::string stop_kernel_host() {
    LONG r = kdh_service_stop(kKernelHost, kKernelHostStopMs);
    if (r == ERROR_SUCCESS || r == ERROR_SERVICE_NOT_ACTIVE || r == ERROR_SERVICE_DOES_NOT_EXIST) return "";
    return "the kernel host did not stop (error " + std::to_string(r) + ")";
}

}  // namespace kdbench
