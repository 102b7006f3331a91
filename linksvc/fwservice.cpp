// fwservice: the link's service process, run as the service fwservice
// (started with {ImagePath, "fwservice"}).  Its lines go to its console,
// standard output: the starter's until it runs, then, as a daemon has no
// console, C:\WINDOWS\SYSTEM32\LOGFILES\FWSERVICE.TXT (so a starter that
// ended, or a closed pipe, never takes a line or the process with it).
#include <cstdio>

#include "link_service.h"
#include "winhost/paths.h"
#include "winhost/service.h"

namespace {

void detach_output() {
    std::fflush(stdout);
    std::fflush(stderr);
    char path[4096];
    if (kdh_make_dirs("C:\\WINDOWS\\SYSTEM32\\LOGFILES") != ERROR_SUCCESS ||
        kdh_host_path("C:\\WINDOWS\\SYSTEM32\\LOGFILES\\FWSERVICE.TXT", path, sizeof path) != ERROR_SUCCESS)
        return;
    if (std::freopen(path, "a", stdout) && std::freopen(path, "a", stderr)) std::setvbuf(stderr, nullptr, _IONBF, 0);
}

}  // namespace

int main(int argc, char **argv) {
    const char *service = argc > 1 ? argv[1] : LINKSVC_SERVICE_NAME;
    DWORD state = SERVICE_STOPPED, pid = 0;
    if (kdh_service_status(service, &state, &pid) == ERROR_SUCCESS && state != SERVICE_STOPPED) {
        std::fprintf(stderr, "fwservice: the service %s runs already (pid %u)\n", service, static_cast<unsigned>(pid));
        return 1;
    }
    linksvc::LinkService link;
    if (!link.start()) return 1;
    // Running only once the pipes exist: a client that sees the service
    // running can open them.
    HANDLE stop = nullptr;
    if (LONG r = kdh_service_begin(service, &stop)) {
        std::fprintf(stderr, "fwservice: cannot run as the service %s (error %ld)\n", service, static_cast<long>(r));
        return 1;
    }
    detach_output();
    link.run(stop);
    link.stop();
    linksvc::print("Stopping Fwservice...\n");
    kdh_service_end(service);
    CloseHandle(stop);
    return 0;
}
