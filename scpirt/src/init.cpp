// os_init: the process state and the pause calibration.
#include "init.h"

#include <atomic>

#include "kdqart.h"

namespace qarto {
namespace {
std::atomic<int> g_started{0};
}  // namespace

bool started() { return g_started.load() != 0; }

}  // namespace qarto

extern "C" int os_init(void) {
    qarto::g_started.store(0);
    int result = pos_setup_pausedata();
    if (result == 0) qarto::g_started.store(1);
    return result;
}
