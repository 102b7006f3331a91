// The state of one resource-manager run: options, data directory, device
// table, what the configuration files gave, the TOVL session and the
// flags of a failed run.  Process-wide; rsrc_mgr_main makes it afresh.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "rm_dev.h"
#include "rm_path.h"
#include "tovl.h"

namespace rmgr {

struct Options {
    bool ignore_files = false;  // -i
    bool log = false;           // -L
    bool full_memory = false;   // -M
    bool print = false;         // -p
    bool test_mode = false;     // -T
    int verbose = 0;            // -v (1), -x n
    int delay_s = 0;            // -t
    int timeout_ms = 10000;     // -W
    bool datadir_given = false;
    std::string datadir;                      // -d
    std::string interface_name = "vxi";       // -I
    std::string display_dir;                  // -D; empty: <BaseDir>\bin
    std::string display_name = "rmshow";      // -S
    std::string service_name = "fwservice";   // -P (stored only)
};

// A dynamic.cf request: give the device in that slot of that bus the
// logical address.
struct DcRequest {
    int bus, slot, la;
};

// A bus: the controller itself (bus 0) or the bus behind an extender,
// numbered by the extender's logical address.
struct Bus {
    bool exists = false;
    std::vector<int> devices;  // in discovery order
    int slot0 = -1;            // logical address of its slot 0 device, -1 none
    // Logical-address window: base, size (a power of two), exponent.
    int win_base = 0, win_size = 256, win_exp = 8;
    bool win_disabled = false;
    // A24 and A32 windows (bytes; size 0: closed).
    uint64_t a24_base = 0, a24_size = 0, a32_base = 0, a32_size = 0;
};

struct Run {
    Options opt;
    std::string program = "rsrcm";  // argv[0]
    std::string datadir;            // empty until known
    DeviceTable devices;
    std::vector<dev> vme;  // vmedev.cf's records in file order (the database keeps the first 13)
    std::vector<DcRequest> dynamic;
    int extender_kind = kKindExtenderVxi;  // of the whole system: 4 or 5
    // irq.cf: lines 1-7 the file assigned, and their handlers (-1 none).
    bool irq_from_file[kLines] = {};
    int irq_handler[kLines] = {-1, -1, -1, -1, -1, -1, -1, -1};
    bool irq_step_skipped = false;   // irq.cf missing
    int trigger_route[kLines] = {};  // ttltrig.cf: logical address of each trigger line
    bool trigger_step_skipped = false;
    bool failed = false;  // a step marked the run failed
    Bus buses[kAddresses];
    // Discovery: the bus whose window holds each address (its device, or
    // the window of a bus behind it), -1 unclaimed.
    int owner[kAddresses];
    // Test mode: the slot whose MODID line is asserted and its bus, so a
    // stored device reads as selected in its stored slot.
    int test_modid_slot = 13, test_modid_bus = 0;
    // TOVL.
    INST id = 0;
    tovl_map a16 = 0;
    bool handlers_installed = false;
    tovl_errhandler caller_errhandler = nullptr;
    // Test mode: the stored configuration ("<dir>\config"), 30128 bytes.
    std::vector<uint8_t> stored;
    FILE *log = nullptr;  // -L: rsrcmgr.err
    std::atomic<bool> rm_interrupt{false};   // reason 31 seen
    std::atomic<bool> fatal_pending{false};  // a handler decided a fatal end
};

Run &run();
// Makes the run's state afresh (the output function stays).
void reset_run();

// A fatal end: thrown inside the library only, caught by rsrc_mgr_main.
struct Fatal {};

// Ends the run fatally: on the run's own thread at once (throws Fatal); on
// any other thread (TOVL's handler thread) it only asks for it, and the
// run's thread ends at its next check.
void fatal_end();
// On the run's thread: ends the run when a handler asked for a fatal end.
void check_pending();
// Marks the run's thread as the one fatal ends unwind.
void set_run_thread();
// While one lives, the thread runs inside a TOVL callback: a fatal end is
// only asked for, never thrown through TOVL.
class CallbackScope {
public:
    CallbackScope();
    ~CallbackScope();
    CallbackScope(const CallbackScope &) = delete;
    CallbackScope &operator=(const CallbackScope &) = delete;
};

}  // namespace rmgr
