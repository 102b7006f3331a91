// rsrc_mgr_main and rsrc_mgr_register: one run of the resource manager in
// the fixed order of its steps (rm_step_order).
#include <cstring>

#include "cf_files.h"
#include "config_store.h"
#include "rm_discover.h"
#include "rm_hierarchy.h"
#include "rm_options.h"
#include "rm_output.h"
#include "rm_steps.h"
#include "tovl_handlers.h"
#include "vxrm.h"
#include "winhost/wintime.h"

namespace rmgr {
namespace {

constexpr int32_t kReasonSysReset = 17;
constexpr int32_t kReasonRsrcMgr = 31;
constexpr int kSpaceA16 = 0;
// The longest sleep between two looks at fatal_pending, and so roughly how late a fatal request is
// noticed during the delay.
constexpr DWORD kDelaySliceMs = 100;

std::string default_display_dir() { return std::string(get_base_dir()) + "\\bin"; }

// Step 2: the session, its timeout and handlers.
void open_session(Run &r) {
    r.caller_errhandler = nullptr;
    // The caller's handler is kept so that close_session can put it back. handlers_installed is
    // set before iopen, so it is restored even when the open fails.
    igeterrhandler(&r.caller_errhandler);
    iseterrhandler(rm_errhandler);
    r.handlers_installed = true;
    r.id = iopen(r.opt.interface_name.c_str());
    if (!r.id) {
        rm_error("rsrcm: Exiting: iopen() failed.\n");
        // Needed although rm_error may end the run itself: with an output function registered,
        // rm_error returns.
        fatal_end();
    }
    // A handler that runs inside a TOVL call can only ask for a fatal end, so the request is
    // looked for after such calls.
    check_pending();
    itimeout(r.id, static_cast<uint32_t>(r.opt.timeout_ms));
    ionintr(r.id, rm_intrhandler);
    isetintr(r.id, kReasonSysReset, 1);
    check_pending();
}

// Step 5: the wait before the bus is touched; a fatal interrupt ends it.
void delay(Run &r) {
    if (r.opt.delay_s <= 0) return;
    rm_verbose("Delaying %d seconds...", r.opt.delay_s);
    const DWORD total = static_cast<DWORD>(r.opt.delay_s) * 1000u, begun = GetTickCount();
    for (DWORD passed = 0; passed < total; passed = GetTickCount() - begun) {
        check_pending();
        // The last sleep is cut to what remains: with 4950 of 5000 ms passed it lasts 50 ms.
        Sleep(total - passed < kDelaySliceMs ? total - passed : kDelaySliceMs);
    }
    // Catches a request made during the last sleep, after the loop's own check.
    check_pending();
    rm_verbose("Done.\n");
}

// Step 6 outside test mode: the controller must be logical address 0 and
// A16 mapped.
void reach_bus(Run &r) {
    // Starts at -1 so that only a value the call stores can pass the test for address 0.
    int32_t la = -1;
    if (ivxibusstatus(r.id, 1, &la) != 0) {
        rm_error("rsrcm: Exiting: ivxibusstatus() failed.\n");
        fatal_end();
    }
    check_pending();
    if (la != 0) {
        rm_error("rsrcm: Exiting: not logical address 0\n");
        fatal_end();
    }
    // Enabled only once the controller is known to be logical address 0.
    isetintr(r.id, kReasonRsrcMgr, 1);
    check_pending();
    r.a16 = imapx(r.id, kSpaceA16, 0, 1);
    if (!r.a16) {
        rm_error("rsrcm: Exiting: imapx() failed.\n");
        fatal_end();
    }
    check_pending();
}

// Step 14, after names.cf: "LA_%d" for every device still without a name.
void default_names(Run &r) {
    rm_verbose("Providing default names for unnamed devices.\n");
    for (int la = 0; la < kAddresses; ++la) {
        dev *d = table_device(r.devices, la);
        // Names that are already set are kept, which is why this must run after read_names.
        if (!d || d->name[0]) continue;
        std::snprintf(d->name, sizeof d->name, "LA_%d", la);
        rm_verbose("    Assigned name %s to device #%d\n", d->name, la);
    }
}

// Runs the steps in their fixed order and leaves early only by throwing Fatal, which rsrc_mgr_main
// catches. The check_pending calls between steps turn requests from handlers into that exception.
// In test mode no session is opened, so r.id and r.a16 stay 0 and the stored configuration takes
// the place of the bus.
void run_steps(int argc, char **argv) {
    Run &r = run();
    // 1. The controller's record; options; data directory; log.
    r.devices.used[0] = true;
    r.devices.d[0].bus = 0;
    if (!scan_options(argc, argv, r.program.c_str(), r.opt)) {
        print_usage(r.program.c_str(), default_display_dir().c_str());
        fatal_end();
    }
    // Must come before open_log, which creates its file in the directory found here.
    find_datadir(r);
    if (r.opt.log) open_log(r);
    rm_verbose("interface: %s\n", r.opt.interface_name.c_str());
    // 2. The session.
    if (!r.opt.test_mode) open_session(r);
    // 3.
    rm_verbose("Data directory: %s\n", r.datadir.c_str());
    // Done early, so a run that fails later does not leave the previous run's database looking
    // current.
    purge_database(r);
    // 4.
    if (!r.opt.ignore_files) {
        read_vmedev(r);
        read_dynamic(r);
    }
    check_pending();
    // 5.
    delay(r);
    // 6.
    if (r.opt.test_mode)
        load_stored_config(r);
    else
        reach_bus(r);
    // 7.
    identify_controller(r);
    check_pending();
    // 8.
    discover(r);
    check_pending();
    // 9.
    put_failed_in_safe_state(r);
    // 10.
    rm_verbose("Setting up default cmdr/srvnt hierarchy.\n");
    default_hierarchy(r);
    if (!r.opt.ignore_files) {
        rm_verbose("Updating cmdr/srvnt hierarchy.\n");
        read_cmdrsrvt(r);
    }
    // 11.
    rm_verbose("Creating address maps for A24 and A32 space.\n");
    allocate_memory(r);
    // 12.
    rm_verbose("Performing interrupt line assignment.\n");
    assign_interrupt_lines(r);
    // 13.
    rm_verbose("Performing trigger line routing and configuration.\n");
    route_trigger_lines(r);
    // 14.
    rm_verbose("Getting symbolic names for devices.\n");
    if (!r.opt.ignore_files) read_names(r);
    default_names(r);
    // 15.
    rm_verbose("Configuring devices.\n");
    configure_devices(r);
    // Left out in test mode, where there is no session.
    if (!r.opt.test_mode && !r.opt.ignore_files) read_oride(r);
    check_pending();
    // 16.
    rm_verbose("Sending BNO to all top-level commanders.\n");
    begin_normal_operation(r);
    check_pending();
    // 17.
    rm_verbose("Writing operating database.\n");
    write_database(r);
    // 18.
    if (r.opt.print) start_display(r);
    // A request made during the last steps still fails the run, although the database has been
    // written by then.
    check_pending();
}

// Ends the session: handlers off first, so none runs once it is closed.
void close_session(Run &r) {
    if (r.id) {
        iseterrhandler(nullptr);
        ionintr(r.id, nullptr);
        iclose(r.id);
        r.id = 0;
    }
    // Tested apart from r.id, because after a failed iopen there is no session to close but the
    // caller's handler must still come back.
    if (r.handlers_installed) iseterrhandler(r.caller_errhandler);
    r.handlers_installed = false;
}

}  // namespace
}  // namespace rmgr

extern "C" int rsrc_mgr_main(int argc, char **argv) {
    using namespace rmgr;
    // Must come before run() below, since it replaces the object that the reference names. The
    // thread has to be set before the steps start, or fatal_end would only leave a request instead
    // of throwing.
    reset_run();
    set_run_thread();
    Run &r = run();
    if (argc > 0 && argv && argv[0]) r.program = argv[0];
    bool ok = false;
    try {
        run_steps(argc, argv);
        // A step can mark the run failed without throwing; the remaining steps still run, and the
        // result is failure.
        ok = !r.failed;
    } catch (const Fatal &) {
        // Reporting a problem here can itself end in Fatal; it is swallowed so that the session is
        // still closed and the final line sent.
        try {
            leave_empty_database(r);
        } catch (const Fatal &) {
        }
    }
    // 19.
    close_session(r);
    log_end_line(r);
    // 20.
    if (ok)
        rm_final("Resource Manager completed successfully on interface '%s'!\n", r.opt.interface_name.c_str());
    else
        rm_final("WARNING:  Resource Manager failed on interface '%s'!\n", r.opt.interface_name.c_str());
    // Closed after rm_final so that the final line reaches the log. The pointer is cleared because
    // the Run lives on until the next reset, and a later message would otherwise write to a closed
    // file.
    if (r.log) {
        std::fclose(r.log);
        r.log = nullptr;
    }
    return ok ? 0 : 1;
}

// Returns the function just given, not the one it replaces. Passing null removes the output
// function, after which an error message ends the run.
extern "C" rm_output_fn rsrc_mgr_register(rm_output_fn fn) {
    rmgr::set_output(fn);
    return fn;
}
