#include "host_daemon.h"

#include <cstdio>
#include <string>

#include "kdsim/machine.h"
#include "nthost/host.h"
#include "server.h"
#include "winhost/paths.h"
#include "winhost/service.h"
#include "winhost/synch.h"
#include "winhost/wintime.h"

namespace kdkernelhost {
namespace {

constexpr DWORD kCheckMs = 1000;
constexpr const char *kOutputFile = "C:\\WINDOWS\\SYSTEM32\\LOGFILES\\KDKERNELHOST.TXT";

struct Watch {
    const char *service;
    HANDLE stop;
    DWORD last_check;
};

bool keep_going(void *context) {
    auto *w = static_cast<Watch *>(context);
    if (WaitForSingleObject(w->stop, 0) == WAIT_OBJECT_0) return false;
    const DWORD now = GetTickCount();
    if (now - w->last_check < kCheckMs) return true;
    w->last_check = now;
    return installation_there(w->service);
}

// The daemon's output goes to its own file from here on, so that the
// process whose open started it does not keep its output open.
void detach_output() {
    std::fflush(stdout);
    std::fflush(stderr);
    char path[4096];
    if (kdh_make_dirs("C:\\WINDOWS\\SYSTEM32\\LOGFILES") != ERROR_SUCCESS ||
        kdh_host_path(kOutputFile, path, sizeof path) != ERROR_SUCCESS)
        return;
    // freopen keeps the descriptors 1 and 2; what was inherited is closed.
    if (!std::freopen(path, "a", stdout) || !std::freopen(path, "a", stderr)) return;
    std::setvbuf(stderr, nullptr, _IONBF, 0);
}

}  // namespace

int32_t control_driver(bool load, const char *service) {
    if (!kdh_is_plain_file_name(service)) return STATUS_OBJECT_NAME_NOT_FOUND;
    if (!load) {
        NTSTATUS s = kh_unload_driver(service);
        if (NT_SUCCESS(s)) kdh_service_end(service);
        return s;
    }
    NTSTATUS s = kh_load_service(service);
    HANDLE stop = nullptr;
    // The run lock only marks the service running: its stop goes through
    // this host, so its stop event is not waited on.
    if (NT_SUCCESS(s) && kdh_service_begin(service, &stop) == ERROR_SUCCESS) CloseHandle(stop);
    return s;
}

int run_kernel_host(const char *service) {
    Server server;
    std::string err = server.bind();
    if (!err.empty()) {
        std::fprintf(stderr, "kdkernelhost: %s\n", err.c_str());
        kh_shutdown();  // a caller may have started the kernel already
        return 1;
    }
    if (kh_init() != STATUS_SUCCESS) {
        std::fprintf(stderr, "kdkernelhost: cannot start the kernel\n");
        return 1;
    }
    // The machine the drivers run on, from the bench file (a section that
    // cannot be used is in the event log).
    kdsim_pc *pc = nullptr;
    if (int r = kdsim_machine_build(&pc)) {
        std::fprintf(stderr, "kdkernelhost: cannot build the simulated PC (code %d)\n", r);
        kh_shutdown();
        return 1;
    }
    kh_load_boot_drivers();  // a driver that fails is in the event log
    Watch w{service, nullptr, GetTickCount()};
    if (LONG r = kdh_service_begin(service, &w.stop)) {
        std::fprintf(stderr, "kdkernelhost: cannot run as the service %s (error %ld)\n", service,
                     static_cast<long>(r));
        kh_shutdown();
        kdsim_pc_destroy(pc);
        return 1;
    }
    detach_output();
    server.serve(keep_going, &w);
    kh_shutdown();
    kdsim_pc_destroy(pc);
    kdh_service_end(service);
    CloseHandle(w.stop);
    return 0;
}

}  // namespace kdkernelhost
