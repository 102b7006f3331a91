// Running the resource manager for a unit whose VXI system needs it.
#include <cstdlib>
#include <cstring>

#include "config_store.h"
#include "link_service.h"
#include "winhost/process.h"
#include "winhost/wintime.h"

namespace linksvc {
namespace {

// The resource manager may take its time, but the configuration thread
// does not wait for it past this (nor past the service's stop).
constexpr DWORD kRsrcMgrLimitMs = 600000;
constexpr DWORD kRsrcMgrSliceMs = 200;
// The fwlink template's hardware arguments.
constexpr int kDelayArg = 2;         // RsrcMngrDelay
constexpr int kExtendedMemArg = 9;   // UseAllExtendedMem

const char *arg(const vorba_info &info, int n) { return info.hwarg[n] ? info.hwarg[n] : ""; }

}  // namespace

std::vector<std::string> rsrc_mgr_argv(const std::string &base_dir, const vorba_info &info) {
    // A delay that is not a number counts as 0.
    const char *text = arg(info, kDelayArg);
    char *end = nullptr;
    long delay = std::strtol(text, &end, 10);
    if (end == text) delay = 0;
    // -L logs to rsrcmgr.err; the resource manager finds the unit's data
    // directory from -I.
    std::vector<std::string> argv{base_dir + "\\bin\\ibusrm", "-t" + std::to_string(delay), "-L"};
    if (std::strcmp(arg(info, kExtendedMemArg), "True") == 0) argv.push_back("-M");
    argv.push_back(std::string("-I") + info.synname);
    return argv;
}

// Started from its argument vector, never through a shell; waited for in
// slices, so the unit's end (the service's stop) is seen.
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
    const DWORD begun = GetTickCount();
    DWORD code = 0;
    while (kdh_wait_process(pid, kRsrcMgrSliceMs, &code) == WAIT_TIMEOUT) {
        if (WaitForSingleObject(quit_, 0) != WAIT_TIMEOUT) return;
        if (GetTickCount() - begun >= kRsrcMgrLimitMs) {
            print("Resource Manager for %s did not end within %u s\n", info_.synname,
                  static_cast<unsigned>(kRsrcMgrLimitMs / 1000));
            return;
        }
    }
}

}  // namespace linksvc
