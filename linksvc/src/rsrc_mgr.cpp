// Running the resource manager for a unit whose VXI system needs it.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "config_store.h"
#include "link_service.h"
#include "winhost/process.h"
#include "winhost/wintime.h"

namespace linksvc {
namespace {

// The resource manager may take its time, but the configuration thread
// does not wait for it past its delay and this (nor past the service's
// stop).
constexpr DWORD kRsrcMgrRunMs = 600000;
constexpr DWORD kRsrcMgrSliceMs = 200;
constexpr DWORD kRsrcMgrEndMs = 10000;  // for a run that was ended
// The fwlink template's hardware arguments.
constexpr int kDelayArg = 2;         // RsrcMngrDelay
constexpr int kExtendedMemArg = 9;   // UseAllExtendedMem

const char *arg(const vorba_info &info, int n) { return info.hwarg[n] ? info.hwarg[n] : ""; }

// The delay in seconds; a text that is not a number counts as 0.
long delay_of(const vorba_info &info) {
    const char *text = arg(info, kDelayArg);
    char *end = nullptr;
    long delay = std::strtol(text, &end, 10);
    return end == text ? 0 : delay;
}

}  // namespace

uint32_t rsrc_mgr_limit_ms(const vorba_info &info) {
    // ibusrm waits at least 5 s for any delay it is given; a negative one
    // counts as none, a huge one at most a day.
    const long delay = std::clamp(delay_of(info), 0L, 86400L);
    return static_cast<uint32_t>(std::max(delay, delay ? 5L : 0L) * 1000) + kRsrcMgrRunMs;
}

std::vector<std::string> rsrc_mgr_argv(const std::string &base_dir, const vorba_info &info) {
    const long delay = delay_of(info);
    // -L logs to rsrcmgr.err; the resource manager finds the unit's data
    // directory from -I.
    std::vector<std::string> argv{base_dir + "\\bin\\ibusrm", "-t" + std::to_string(delay), "-L"};
    if (std::strcmp(arg(info, kExtendedMemArg), "True") == 0) argv.push_back("-M");
    argv.push_back(std::string("-I") + info.synname);
    return argv;
}

// Started from its argument vector, never through a shell; waited for in
// slices, so the unit's end (the service's stop) is seen, and ended when
// it outlasts its limit.
void T5291::run_rsrc_mgr() {
    const std::vector<std::string> args = rsrc_mgr_argv(get_base_dir(), info_);
    std::vector<const char *> argv;
    for (const std::string &a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    DWORD pid = 0;
    if (kdh_start_process(args[0].c_str(), argv.data(), 0, &pid, nullptr) != 0) {
        print("Couldn't run Resource Manager for %s\n", info_.synname);
        return;
    }
    const DWORD begun = GetTickCount(), limit = rsrc_mgr_limit_ms(info_);
    DWORD code = 0;
    while (kdh_wait_process(pid, kRsrcMgrSliceMs, &code) == WAIT_TIMEOUT) {
        if (WaitForSingleObject(quit_, 0) != WAIT_TIMEOUT) return;
        if (GetTickCount() - begun >= limit) {
            kdh_terminate_process(pid);
            kdh_wait_process(pid, kRsrcMgrEndMs, &code);
            print("Couldn't run Resource Manager for %s\n", info_.synname);
            return;
        }
    }
}

}  // namespace linksvc
