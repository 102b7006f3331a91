// fwservice's command line, its console run and its daemon.
#include <strings.h>

#include <cstdio>
#include <thread>

#include "link_service.h"
#include "service_program.h"
#include "winhost/console.h"
#include "winhost/osversion.h"
#include "winhost/paths.h"
#include "winhost/service.h"
#include "winhost/synch.h"

namespace linksvc {
namespace {

bool windows_nt() { return (GetVersion() & 0x80000000u) == 0; }

BOOL on_console_control(DWORD) {
    request_stop();
    return TRUE;
}

// A daemon has no console: its standard output and error go to
// C:\WINDOWS\SYSTEM32\LOGFILES\FWSERVICE.TXT from here on (so a starter
// that ended, or a closed pipe, never takes a line or the process with it).
void detach_output() {
    std::fflush(stdout);
    std::fflush(stderr);
    char path[4096];
    if (kdh_make_dirs("C:\\WINDOWS\\SYSTEM32\\LOGFILES") != ERROR_SUCCESS ||
        kdh_host_path("C:\\WINDOWS\\SYSTEM32\\LOGFILES\\FWSERVICE.TXT", path, sizeof path) != ERROR_SUCCESS)
        return;
    if (std::freopen(path, "a", stdout) && std::freopen(path, "a", stderr)) std::setvbuf(stderr, nullptr, _IONBF, 0);
}

void report_running() {
    if (kdh_service_running(kServiceName) != ERROR_SUCCESS) print("SetServiceStatus\n");
}

void print_usage() {
    std::printf("%s -install          to install the service\n", kServiceName);
    std::printf("%s -remove           to remove the service\n", kServiceName);
    std::printf("%s -console <params> to run as a console app (Windows 95 Only)\n", kServiceName);
    std::printf("\nStartServiceCtrlDispatcher being called.\n");
    std::printf("This may take several seconds.  Please wait.\n");
    std::fflush(stdout);
}

}  // namespace

Mode mode_of(int argc, const char *const argv[]) {
    if (!windows_nt()) return Mode::Console;
    if (argc > 1 && (argv[1][0] == '-' || argv[1][0] == '/')) {
        const char *opt = argv[1] + 1;
        if (strcasecmp(opt, "install") == 0) return Mode::Install;
        if (strcasecmp(opt, "remove") == 0) return Mode::Remove;
        if (strcasecmp(opt, "console") == 0) return Mode::Console;
    }
    return Mode::Dispatcher;
}

int run_console() {
    std::printf("%s Console Mode for %s...\n", kServiceDisplay, windows_nt() ? "Windows NT" : "Windows 95");
    std::fflush(stdout);
    SetConsoleCtrlHandler(on_console_control, TRUE);
    const int r = run_link_service(nullptr);
    SetConsoleCtrlHandler(on_console_control, FALSE);
    return r;
}

// The usage lines are the program's own output: started by the service
// facility they go to the service's log with the rest, so its starter's
// terminal stays clean (or, when it cannot become the service, where it
// was started); any other run prints them where it was started first.
int run_dispatcher(bool by_service_facility) {
    if (!by_service_facility) print_usage();
    HANDLE host_stop = nullptr;
    if (kdh_service_begin_pending(kServiceName, &host_stop) != ERROR_SUCCESS) {
        if (by_service_facility) print_usage();
        std::printf("StartServiceCtrlDispatcher failed for %s Service.\n", kServiceDisplay);
        return 1;
    }
    detach_output();
    if (by_service_facility) print_usage();
    set_tovl_log(true);
    // The host's stop control sets the service's stop event.
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread control([host_stop, done] {
        const HANDLE waits[] = {host_stop, done};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) request_stop();
    });
    const int r = run_link_service(report_running);
    SetEvent(done);
    control.join();
    set_tovl_log(false);
    kdh_service_end(kServiceName);
    CloseHandle(done);
    CloseHandle(host_stop);
    return r;
}

int fwservice_main(int argc, const char *const argv[]) {
    switch (mode_of(argc, argv)) {
    case Mode::Install: return install_service();
    case Mode::Remove: return remove_service();
    case Mode::Console: return run_console();
    case Mode::Dispatcher: break;
    }
    // The service facility starts the daemon with {ImagePath, service name}.
    return run_dispatcher(argc == 2 && strcasecmp(argv[1], kServiceName) == 0);
}

}  // namespace linksvc
