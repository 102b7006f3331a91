/*
 * Lets tests look at what a driver did in the background: kernel_lines picks one source's texts
 * out of the tab-separated log, and run_queued_dpcs queues a DPC of its own and waits until that
 * has run.
 */
#include "kernel_log.h"

#include <fstream>
#include <sstream>

#include "nthost/ntkernel.h"
#include "winhost/paths.h"

namespace kerneltest {

namespace {
void fence(PKDPC, PVOID context, PVOID, PVOID) { KeSetEvent(static_cast<PKEVENT>(context), 0, FALSE); }
}  // namespace

// time, source, text
std::vector<std::string> kernel_lines(const std::string &source) {
    char path[4096];
    std::vector<std::string> out;
    // A path that cannot be mapped gives an empty list, just as a log that cannot be opened does.
    if (kdh_host_path("C:\\WINDOWS\\SYSTEM32\\LOGFILES\\KERNEL.TXT", path, sizeof path) != 0) return out;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) {
        std::vector<std::string> f;
        std::stringstream fields(l);
        for (std::string s; std::getline(fields, s, '\t');) f.push_back(s);
        // A line without a text field still counts, as an empty text.
        if (f.size() >= 2 && f[1] == source) out.push_back(f.size() > 2 ? f[2] : "");
    }
    return out;
}

bool run_queued_dpcs() {
    KEVENT done;
    KDPC dpc;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    KeInitializeDpc(&dpc, fence, &done);
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    LARGE_INTEGER t;
    // Negative means relative, in units of 100 ns: 10 times 10,000,000 is 10 s.
    t.QuadPart = -10LL * 10000000;
    return KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, &t) == STATUS_SUCCESS;
}

}  // namespace kerneltest
