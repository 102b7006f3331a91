/*
 * Looks for the root path first, then tries to open the service's registry key.
 */
#include <string>

#include "host_daemon.h"
#include "winhost/paths.h"
#include "winhost/registry.h"

namespace kdkernelhost {

bool installation_there(const char *service) {
    if (!kdh_path_exists(kdh_root())) return false;
    std::string key = std::string("SYSTEM\\CurrentControlSet\\Services\\") + service;
    HKEY k = nullptr;
    // Any error counts as gone, not just a missing key.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

}  // namespace kdkernelhost
