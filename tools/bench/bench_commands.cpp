// The commands of kdbench: start, stop and status of the bench service.
#include <cstdio>
#include <string>
#include <vector>

#include "bench_file.h"
#include "bench_log.h"
#include "bench_parts.h"
#include "card_part.h"
#include "config_store.h"
#include "kdbench.h"
#include "link_service.h"
#include "part_watch.h"
#include "scpi_servers.h"
#include "vxi_part.h"
#include "winhost/paths.h"
#include "winhost/service.h"
#include "winhost/wintime.h"

namespace kdbench {
namespace {

// How long start waits for every part to answer (the daemon's checks take
// at most 2 s each), and stop for the daemon to end.
constexpr DWORD kStartWaitMs = 30000;
constexpr DWORD kStopWaitMs = 10000;

// This installation's kdbench: BaseDir\bin\kdbench.
std::string image_path() { return std::string(get_base_dir()) + "\\bin\\kdbench"; }

// The service's state and daemon id; SERVICE_STOPPED when it is not
// installed.  False when the store cannot tell.
bool service_state(DWORD &state, DWORD &pid) {
    // Preset for a service that is not installed, which the return below counts as a valid answer:
    // stop_bench and bench_status then treat a bench that was never started as stopped, with pid
    // 0.
    state = SERVICE_STOPPED;
    pid = 0;
    LONG r = kdh_service_status(kServiceName, &state, &pid);
    return r == ERROR_SUCCESS || r == ERROR_SERVICE_DOES_NOT_EXIST;
}

// One line per bench section: what it is attached to.
void print_sections(bool running) {
    std::vector<BenchSection> sections;
    std::string err;
    // An unreadable bench file costs only the list. The function returns nothing, so the caller's
    // exit code stays as it was.
    if (!read_bench(sections, err)) {
        std::fprintf(stderr, "kdbench: %s\n", err.c_str());
        return;
    }
    for (const BenchSection &s : sections) {
        // A section that no part kind serves still gets its line here, whereas the daemon's
        // start_parts refuses to start on one.
        const PartKind *kind = find_part_kind(s);
        std::string what = kind ? kind->describe(s, running) : describe_unserved(s);
        std::printf("  %s: %s\n", s.name.c_str(), what.c_str());
    }
}

// Turns a start that found the bench already there into an exit code. Starting twice is no error,
// so the result is kExitOk, except while the old daemon is stopping: that bench is about to go,
// and reporting success would mislead a script that goes on to use it.
int already_running(DWORD state, DWORD pid) {
    if (state == SERVICE_STOP_PENDING) {
        std::fprintf(stderr, "kdbench: the bench (pid %u) is stopping; start it again once it has stopped\n",
                     static_cast<unsigned>(pid));
        return kExitFailed;
    }
    std::printf("kdbench: the bench is already running (pid %u)\n", static_cast<unsigned>(pid));
    return kExitOk;
}

}  // namespace

// Checks the bench file, the program and the link service before it installs or starts the
// service. The sections read here serve only as an early check, since the daemon reads the bench
// file again for itself.
int start_bench() {
    std::vector<BenchSection> sections;
    std::string err;
    if (!read_bench(sections, err)) {
        std::fprintf(stderr, "kdbench: %s\n", err.c_str());
        return kExitFailed;
    }
    const std::string image = image_path();
    if (!kdh_path_exists(image.c_str())) {
        std::fprintf(stderr, "kdbench: %s is missing (run kdinstall first)\n", image.c_str());
        return kExitFailed;
    }
    if (std::string link = check_link_service(); !link.empty()) {
        std::fprintf(stderr, "kdbench: %s\n", link.c_str());
        return kExitFailed;
    }
    // stop_bench leaves the service installed, so ERROR_SERVICE_EXISTS is the normal answer from
    // the second start on.
    LONG r = kdh_service_install(kServiceName, kDisplayName, image.c_str(), SERVICE_DEMAND_START);
    if (r != ERROR_SUCCESS && r != ERROR_SERVICE_EXISTS) {
        std::fprintf(stderr, "kdbench: cannot install the service %s (error %ld)\n", kServiceName,
                     static_cast<long>(r));
        return kExitFailed;
    }
    DWORD state = 0, pid = 0;
    // Taken before the start call, so that the timeout branch can tell a full wait from a daemon
    // that ended early.
    const DWORD begun = GetTickCount();
    // The daemon begins to run as the service only after its parts have started and answered, so
    // this wait covers their checks too.
    r = kdh_service_start(kServiceName, kStartWaitMs);
    // The state is read again because the daemon may have ended since the call returned, and
    // because the message needs its pid.
    if (r == ERROR_SUCCESS && service_state(state, pid) && state == SERVICE_RUNNING) {
        std::string link = start_link_service();
        if (!link.empty()) {
            std::fprintf(stderr, "kdbench: %s\n", link.c_str());
            return kExitFailed;
        }
        std::printf("kdbench: the bench is running (pid %u)\n", static_cast<unsigned>(pid));
        print_sections(true);
        return kExitOk;
    }
    if (r == ERROR_SERVICE_ALREADY_RUNNING && service_state(state, pid)) return already_running(state, pid);
    if (r == ERROR_SERVICE_REQUEST_TIMEOUT) {
        // A start at the same time may have brought the bench up.
        if (service_state(state, pid) && state == SERVICE_RUNNING) return already_running(state, pid);
        // The wait is named only when it was used up: a daemon that gave up after 4000 ms gets no
        // "within 30 s". The unsigned subtraction stays right when the tick count wraps: from
        // 0xFFFFFF00 to 0x00000100 is 0x200, or 512 ms.
        std::string when = GetTickCount() - begun >= kStartWaitMs
                               ? " within " + std::to_string(kStartWaitMs / 1000) + " s"
                               : std::string();
        std::fprintf(stderr,
                     "kdbench: the bench did not come up%s (the daemon's messages are above and in the event "
                     "log %s)\n",
                     when.c_str(), event_log_path().c_str());
        return kExitFailed;
    }
    // The file at image was found above, so the message points to the path registered for the
    // service instead.
    if (r == ERROR_FILE_NOT_FOUND) {
        std::fprintf(stderr, "kdbench: cannot run the service's program (ImagePath of %s)\n", kServiceName);
        return kExitFailed;
    }
    std::fprintf(stderr, "kdbench: cannot start the service %s (error %ld)\n", kServiceName, static_cast<long>(r));
    return kExitFailed;
}

// Takes the bench down in steps, each of which must succeed before the next. A failure returns at
// once and leaves the later steps undone, so a repeated stop goes through them all again from the
// top.
int stop_bench() {
    // The interpreter's servers first: they may hold the kernel host's
    // devices.
    if (std::string servers = stop_scpi_servers(); !servers.empty()) {
        std::fprintf(stderr, "kdbench: %s\n", servers.c_str());
        return kExitFailed;
    }
    // An empty string means success, here as for the other helpers that return a message.
    std::string link = stop_link_service();
    if (!link.empty()) {
        std::fprintf(stderr, "kdbench: %s\n", link.c_str());
        return kExitFailed;
    }
    // The kernel host's PC was built from the bench file: it goes with the
    // bench, and its next start builds it from the file again.
    std::string host = stop_kernel_host();
    if (!host.empty()) {
        std::fprintf(stderr, "kdbench: %s\n", host.c_str());
        return kExitFailed;
    }
    DWORD state = 0, pid = 0;
    if (!service_state(state, pid)) {
        std::fprintf(stderr, "kdbench: cannot read the state of the service %s\n", kServiceName);
        return kExitFailed;
    }
    // A stopped service is not asked to stop. It gets the code for an inactive one instead, so the
    // mainframe below is still stopped and the last message says that the bench was not running.
    LONG r = state == SERVICE_STOPPED ? ERROR_SERVICE_NOT_ACTIVE : kdh_service_stop(kServiceName, kStopWaitMs);
    // The two tolerated codes also cover a service that ended or was removed after its state was
    // read.
    if (r != ERROR_SUCCESS && r != ERROR_SERVICE_NOT_ACTIVE && r != ERROR_SERVICE_DOES_NOT_EXIST) {
        std::fprintf(stderr, "kdbench: the bench (pid %u) did not stop within %u s (error %ld)\n",
                     static_cast<unsigned>(pid), static_cast<unsigned>(kStopWaitMs / 1000), static_cast<long>(r));
        return kExitFailed;
    }
    // A mainframe that a first open started runs without the bench.
    if (std::string vxi = stop_vxi_sim(); !vxi.empty()) {
        std::fprintf(stderr, "kdbench: %s\n", vxi.c_str());
        return kExitFailed;
    }
    // Here r still holds the daemon's result and picks the message. Both outcomes exit with
    // kExitOk, so stopping twice is harmless.
    std::printf(r == ERROR_SUCCESS ? "kdbench: the bench stopped\n" : "kdbench: the bench is not running\n");
    return kExitOk;
}

// Prints the state, any failures and the sections, and gives scripts the same answer as an exit
// code.
int bench_status() {
    DWORD state = 0, pid = 0;
    if (!service_state(state, pid)) {
        std::fprintf(stderr, "kdbench: cannot read the state of the service %s\n", kServiceName);
        return kExitFailed;
    }
    const bool running = state == SERVICE_RUNNING;
    switch (state) {
    case SERVICE_RUNNING: std::printf("kdbench: running (pid %u)\n", static_cast<unsigned>(pid)); break;
    case SERVICE_START_PENDING: std::printf("kdbench: starting\n"); break;
    case SERVICE_STOP_PENDING: std::printf("kdbench: stopping (pid %u)\n", static_cast<unsigned>(pid)); break;
    default: std::printf("kdbench: stopped\n"); break;
    }
    const std::string daemon = service_lost(kServiceName);
    if (!running && !daemon.empty()) std::printf("kdbench: the bench's daemon died (%s)\n", daemon.c_str());
    // Parts are asked only while the service runs; otherwise the list stays empty and
    // kExitNotRunning tells the whole story.
    const std::vector<std::string> down = running ? down_parts() : std::vector<std::string>();
    for (const std::string &line : down) std::printf("kdbench: %s\n", line.c_str());
    print_sections(running);
    // Not running outranks a part that is down: a bench still starting gives kExitNotRunning, a
    // running one with two lines in down gives kExitPartDown, and one with none gives kExitOk.
    return !running ? kExitNotRunning : down.empty() ? kExitOk : kExitPartDown;
}

}  // namespace kdbench
