// kdkernelhost: the kernel host of an installation, run as the service
// "kdkernelhost" (one per root).
//
//   kdkernelhost [service]   the daemon (as the service manager starts it)
//   kdkernelhost --status    exit 0 only while the host runs
//   kdkernelhost --stop      stops it (exit 0 when it has ended or was not running)
//   kdkernelhost --help      the usage (exit 0; a usage error prints it on
//                            standard error, exit 2)
//
// What the daemon does is told in host_daemon.h.
#include <cstdio>
#include <cstring>
#include <string>

#include "host_daemon.h"
#include "winhost/paths.h"
#include "winhost/service.h"

namespace {

constexpr char kService[] = "kdkernelhost";
constexpr DWORD kStopWaitMs = 10000;

// The usage: with --help on standard output (exit 0), for a usage error
// on standard error (exit 2), as the suite's other programs do.
int usage(std::FILE *out) {
    std::fprintf(out, "usage: kdkernelhost [--status | --stop | service]\n");
    return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return usage(stdout);
    if (argc > 2) return usage(stderr);
    const char *arg = argc == 2 ? argv[1] : kService;
    if (std::strcmp(arg, "--status") == 0) {
        DWORD state = 0, pid = 0;
        if (kdh_service_status(kService, &state, &pid) == ERROR_SUCCESS && state == SERVICE_RUNNING) {
            std::printf("kdkernelhost: running (pid %u)\n", static_cast<unsigned>(pid));
            return 0;
        }
        std::printf("kdkernelhost: not running\n");
        return 1;
    }
    if (std::strcmp(arg, "--stop") == 0) {
        LONG r = kdh_service_stop(kService, kStopWaitMs);
        if (r == ERROR_SUCCESS || r == ERROR_SERVICE_NOT_ACTIVE || r == ERROR_SERVICE_DOES_NOT_EXIST) return 0;
        std::fprintf(stderr, "kdkernelhost: the host did not stop (error %ld)\n", static_cast<long>(r));
        return 1;
    }
    if (arg[0] == '-' || !kdh_is_plain_file_name(arg)) return usage(stderr);
    return kdkernelhost::run_kernel_host(arg);
}
