// os_init and the process-wide flags.
#include "init.h"

#include <atomic>

#include "records.h"

// Keeps the run time's per-process state and starts it up. process() builds one Process record on
// first use, and the exported setters and getters work on it directly, without a lock. os_init has
// to succeed before os_open will accept an instrument, because os_open tests started().
void *qarto_gdata = nullptr;

namespace qarto {
namespace {
std::atomic<int> g_started{0};

// The lines as TOVL numbers them: TTL 0-7, ECL 0-1, the external trigger.
constexpr TriggerLines DEFAULT_LINES = {
    {0x1000, 0x2000, 0x4000, 0x8000, 0x10000, 0x20000, 0x40000, 0x80000, 0x100000, 0x200000, 0x1000000},
    {0x1000, 0x2000, 0x4000, 0x8000, 0x10000, 0x20000, 0x40000, 0x80000, 0x100000, 0x200000, 0x2000000},
    false,
    0,
    false,
};
}  // namespace

Process &process() {
    // The values are positional and must follow the field order of Process.
    static Process p{0, 0, 0, 0, nullptr, DEFAULT_LINES, 0, nullptr, 0, 0};
    return p;
}

bool started() { return g_started.load() != 0; }

Interface *interfaces() { return static_cast<Interface *>(qarto_gdata); }
void set_interfaces(Interface *head) { qarto_gdata = head; }

}  // namespace qarto

extern "C" {

// A repeated call keeps on_error, open_error, single_map and the probed trigger lines. The started
// flag stays down during calibration and rises only on a result of 0.
int os_init(void) {
    qarto::Process &p = qarto::process();
    qarto::g_started.store(0);
    qarto_gdata = nullptr;
    p.overlap = 0;
    p.int_level = 0;
    p.server = 0;
    p.a24_chain = nullptr;
    p.a24_exhausted = 0;
    int result = pos_setup_pausedata();
    if (result == 0) qarto::g_started.store(1);
    return result;
}

int *qarto_get_open_error(void) { return &qarto::process().open_error; }

// Returns the routine just installed, not the one it replaced.
qarto_error_fn qarto_onerror(qarto_error_fn routine) {
    qarto::process().on_error = routine;
    return routine;
}

int qarto_overlap(int flag) {
    qarto::process().overlap = flag ? 1 : 0;
    return 0;
}

int qarto_get_overlap(void) { return qarto::process().overlap; }
int qarto_get_int_level(void) { return qarto::process().int_level; }

int pos_setserver(int flag) {
    qarto::process().server = static_cast<int16_t>(flag);
    return 0;
}

int pos_getserver(void) { return qarto::process().server; }

int pos_one_vxi_map(void) { return qarto::process().single_map; }

}  // extern "C"
