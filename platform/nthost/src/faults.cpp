// Injected failures of the test hooks: each kind fails its next n calls.
#include "pc.h"

#include <atomic>

namespace nthost {

namespace {

std::atomic<int> pending[4];

std::atomic<int> &of(Fault kind) { return pending[static_cast<int>(kind)]; }

void arm(Fault kind, int n) { of(kind).store(n > 0 ? n : 0); }

}  // namespace

bool fault_due(Fault kind) {
    std::atomic<int> &left = of(kind);
    int n = left.load();
    while (n > 0)
        if (left.compare_exchange_weak(n, n - 1)) return true;
    return false;
}

}  // namespace nthost

using namespace nthost;

extern "C" void kh_fail_pool(int n) { arm(Fault::Pool, n); }
extern "C" void kh_fail_translation(int n) { arm(Fault::Translation, n); }
extern "C" void kh_fail_map_io_space(int n) { arm(Fault::MapIoSpace, n); }
extern "C" void kh_fail_connect_interrupt(int n) { arm(Fault::ConnectInterrupt, n); }
