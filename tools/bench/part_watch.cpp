/*
 * Finds out which bench processes died without being stopped, and restarts services that did.
 * Services are judged by the service facility; a process the daemon starts itself is judged by the
 * id it recorded in the registry. That record is what lets another process, such as the status
 * command, ask the same question. An empty text means nothing is known to be lost, which includes
 * a query that failed.
 */
#include "part_watch.h"

#include "card_part.h"
#include "kdbench.h"
#include "link_service.h"
#include "scpi_servers.h"
#include "kdsim/vxi_wire.h"
#include "winhost/process.h"
#include "winhost/registry.h"
#include "winhost/service.h"

namespace kdbench {
namespace {


std::string processes_key() {
    return std::string("SYSTEM\\CurrentControlSet\\Services\\") + kServiceName + "\\Parameters\\Processes";
}

std::string ended(DWORD pid) { return "pid " + std::to_string(pid) + " ended without being stopped"; }

}  // namespace

std::string service_lost(const char *service) {
    DWORD pid = 0;
    // Both a failed query and a pid of 0 read as "not lost", so revive_service leaves such a
    // service alone.
    if (kdh_service_lost(service, &pid) != ERROR_SUCCESS || pid == 0) return "";
    return ended(pid);
}

std::string revive_service(const char *service, DWORD timeout_ms) {
    if (service_lost(service).empty()) return "";
    LONG r = kdh_service_start(service, timeout_ms);
    // The service may have been started by someone else since the check above, which is as good as
    // starting it here.
    if (r == ERROR_SUCCESS || r == ERROR_SERVICE_ALREADY_RUNNING) return "";
    return std::string("cannot start ") + service + " again (error " + std::to_string(r) + ")";
}

void record_process(const char *name, DWORD pid) {
    HKEY k = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, processes_key().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                        nullptr) != ERROR_SUCCESS)
        return;
    // Setting the same name again replaces the old id, so a restarted process needs no cleanup
    // first.
    RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&pid), sizeof pid);
    RegCloseKey(k);
}

void forget_processes() {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, processes_key().c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return;
    char name[256];
    DWORD size = sizeof name;
    // Index 0 is read each time because deleting a value moves the others down; counting up would
    // skip some.
    while (RegEnumValueA(k, 0, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
        // Without this exit, a value that cannot be deleted would be found at index 0 forever.
        if (RegDeleteValueA(k, name) != ERROR_SUCCESS) break;
        // The enumeration has overwritten size with the length of the name, so the full capacity
        // is set again for the next one.
        size = sizeof name;
    }
    RegCloseKey(k);
}

std::string process_lost(const char *name) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, processes_key().c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return "";
    DWORD pid = 0, size = sizeof pid, type = 0;
    const bool recorded = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE *>(&pid), &size) ==
                              ERROR_SUCCESS &&
                          type == REG_DWORD && pid != 0;
    RegCloseKey(k);
    // A missing or unusable record gives "", the same as a living process: after forget_processes
    // a stopped kdlansim is not reported as down.
    return recorded && !kdh_process_alive(pid) ? ended(pid) : "";
}

std::vector<std::string> down_parts() {
    struct Watched {
        const char *what;
        std::string why;
        const char *back;
    } watched[] = {
        {"the LAN simulator kdlansim", process_lost(kLanSimProcess), "the bench starts it again"},
        {"the VXI simulator kdvxisim", service_lost(kdsim::kVxiSimService), "the bench starts it again"},
        {"the link service fwservice", service_lost(kLinkService), "the bench starts it again"},
        {"the kernel host kdkernelhost", service_lost(kKernelHost),
         "the next open of one of its devices starts it again"},
    };
    std::vector<std::string> lines;
    // A dead kdlansim with id 812 reads "the LAN simulator kdlansim is down (pid 812 ended without
    // being stopped); the bench starts it again".
    for (const Watched &w : watched)
        if (!w.why.empty()) lines.push_back(std::string(w.what) + " is down (" + w.why + "); " + w.back);
    // Interpreter servers can be several, so they are listed by name after the fixed entries, one
    // line each.
    for (const std::string &server : lost_scpi_servers())
        lines.push_back("the interpreter server of " + server + " is down; the next open of the card starts another");
    return lines;
}

}  // namespace kdbench
