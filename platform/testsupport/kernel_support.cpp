/*
 * Runs the installer, looks up the kernel host and writes card settings to the registry through
 * the host layer. Failures come back as return values, so the calling test decides what to assert;
 * card_values builds the list that write_card_key stores.
 */
#include "kernel_support.h"

#include "winhost/process.h"
#include "winhost/registry.h"
#include "winhost/service.h"

namespace kdio::test {

int run_kdinstall(const char *bin_dir) {
    const std::string program = std::string(bin_dir) + "/kdinstall";
    const char *argv[] = {"kdinstall", nullptr};
    DWORD code = 1;
    return kdh_start_process(program.c_str(), argv, KDH_PROCESS_WAIT, nullptr, &code) == 0 ? static_cast<int>(code) : -1;
}

uint32_t kernel_host_pid() {
    DWORD state = 0, pid = 0;
    // A service in any state but running gives 0 too, even if it has a pid.
    if (kdh_service_status("kdkernelhost", &state, &pid) != ERROR_SUCCESS || state != SERVICE_RUNNING) return 0;
    return pid;
}

CardValues card_values(uint32_t lu, uint32_t location, uint32_t busaddr, const std::array<uint32_t, 6> &hwargs,
                       uint32_t intftype) {
    return {{"BusAddr", busaddr},    {"IntfType", intftype},  {"Location", location},  {"LogicalUnit", lu},
            {"HwArg0", hwargs[0]},   {"HwArg1", hwargs[1]},   {"HwArg2", hwargs[2]},   {"HwArg3", hwargs[3]},
            {"HwArg4", hwargs[4]},   {"HwArg5", hwargs[5]}};
}

bool write_card_key(const std::string &service, const std::string &name, const CardValues &values) {
    // Service "drv" with name "Card0" ends in Services\drv\Card0; an empty name adds no trailing
    // backslash.
    const std::string key = "SYSTEM\\CurrentControlSet\\Services\\" + service + (name.empty() ? "" : "\\" + name);
    HKEY k;
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, key.c_str(), &k) != ERROR_SUCCESS) return false;
    bool ok = true;
    // The call stands left of && so that one refused value does not keep the rest from being
    // written.
    for (const auto &[value, v] : values)
        ok = RegSetValueExA(k, value, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), sizeof v) == ERROR_SUCCESS &&
             ok;
    RegCloseKey(k);
    return ok;
}

}  // namespace kdio::test
