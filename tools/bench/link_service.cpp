/*
 * Starts, revives and stops the link service along with the bench, and judges its start by what
 * the resource manager writes. The link units in the interface table decide whether the service is
 * needed and which logs to read. A start removes those logs, starts the service, then polls each
 * log for a final line. The order matters: an old final line would otherwise pass for the new
 * run's result.
 */
#include "link_service.h"

#include <strings.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "config_store.h"
#include "part_watch.h"
#include "winhost/files.h"
#include "winhost/paths.h"
#include "winhost/service.h"
#include "winhost/wintime.h"

namespace kdbench {
namespace {

constexpr const char *kLinkDriver = "fwlink";
constexpr DWORD kLinkServiceWaitMs = 10000;
// The resource manager's start-up run on a unit (its -t wait included).
constexpr DWORD kRsrcMgrWaitMs = 120000;
constexpr DWORD kPollMs = 100;
constexpr const char *kSuccessLine = "Resource Manager completed successfully";
constexpr const char *kFailureLine = "WARNING:  Resource Manager failed";

// The log the resource manager writes with -L for each link unit:
// "<BaseDir>\etc\vxi<lu>\rsrcmgr.err".
std::vector<std::string> link_unit_logs() {
    std::vector<std::string> logs;
    // The table is loaded before it is opened and walked; one log path results for each entry
    // whose driver is fwlink, in table order.
    load_interface_table();
    interface_entry e;
    const int table = open_interface_table();
    while (next_interface_entry(table, &e))
        if (strcasecmp(e.driver_name, kLinkDriver) == 0)
            logs.push_back(std::string(get_base_dir()) + "\\etc\\vxi" + std::to_string(e.logical_unit) +
                           "\\rsrcmgr.err");
    close_interface_table();
    return logs;
}

// The run's final line once the log holds one, else "".
std::string final_line(const std::string &log) {
    // A log that does not exist yet yields no lines and so "", which callers read as "not
    // finished". Only the start of a line is compared, so text after the fixed words is kept and
    // printed.
    char path[4096];
    if (kdh_host_path(log.c_str(), path, sizeof path) != ERROR_SUCCESS) return "";
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line))
        if (line.rfind(kSuccessLine, 0) == 0 || line.rfind(kFailureLine, 0) == 0) last = line;
    return last;
}

}  // namespace

std::string check_link_service() {
    DWORD state = 0;
    // The units are listed only when the service is not installed; a status of any other kind,
    // errors included, passes here.
    if (kdh_service_status(kLinkService, &state, nullptr) != ERROR_SERVICE_DOES_NOT_EXIST ||
        link_unit_logs().empty())
        return "";
    return "the link service " + std::string(kLinkService) +
           " is not installed (fwservice -remove deletes it), so the resource manager cannot configure the link "
           "unit: run fwservice -install (or kdinstall) and start the bench again";
}

std::string start_link_service() {
    // The logs of earlier runs go first, so only this start's run is seen.
    const std::vector<std::string> logs = link_unit_logs();
    for (const std::string &log : logs) DeleteFileA(log.c_str());
    LONG r = kdh_service_start(kLinkService, kLinkServiceWaitMs);
    // An already running service counts as success, and no resource manager run is waited for.
    if (r == ERROR_SERVICE_ALREADY_RUNNING) return "";
    // Without a link unit in the store the service ends as it starts.
    if (logs.empty()) return "";
    if (r == ERROR_SERVICE_DOES_NOT_EXIST) return check_link_service();
    if (r != ERROR_SUCCESS)
        return "the link service " + std::string(kLinkService) + " did not start (error " + std::to_string(r) + ")";
    std::string failed;
    for (const std::string &log : logs) {
        // Each log gets its own 120 s, counted from when its turn comes. The unsigned difference
        // stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000100 is 512 ms.
        const DWORD begun = GetTickCount();
        std::string line;
        while ((line = final_line(log)).empty() && GetTickCount() - begun < kRsrcMgrWaitMs) Sleep(kPollMs);
        if (line.empty()) {
            // The loop goes on after a failure so the other units' final lines are still printed;
            // if several fail, the last one's message is returned.
            failed = "the resource manager's run did not end within " + std::to_string(kRsrcMgrWaitMs / 1000) +
                     " s (" + log + ")";
            continue;
        }
        std::printf("kdbench: %s\n", line.c_str());
        if (line.rfind(kSuccessLine, 0) != 0) failed = "the resource manager failed (" + log + ")";
    }
    // Pushes the final lines out before the caller goes on, as stdout may be buffered.
    std::fflush(stdout);
    return failed;
}

std::string revive_link_service() { return revive_service(kLinkService, kLinkServiceWaitMs); }

std::string stop_link_service() {
    LONG r = kdh_service_stop(kLinkService, kLinkServiceWaitMs);
    // Not running and not installed both count as stopped, so an installation without the service
    // stops without an error.
    if (r == ERROR_SUCCESS || r == ERROR_SERVICE_NOT_ACTIVE || r == ERROR_SERVICE_DOES_NOT_EXIST) return "";
    return "the link service " + std::string(kLinkService) + " did not stop (error " + std::to_string(r) + ")";
}

}  // namespace kdbench
