/*
 * Ends or reports the SCPI servers by walking shared memory: the global block gives instrument
 * block names, and each instrument block gives a process id. Stopping trusts an id only after the
 * process's own arguments confirm it, and gathers the ids before it sends a signal. Reporting
 * looks for ids whose process is gone and signals nothing.
 */
#include "scpi_servers.h"

#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include "tavro/orbel_blocks.h"
#include "winhost/filemap.h"
#include "winhost/process.h"
#include "winhost/synch.h"
#include "winhost/wintime.h"

namespace kdbench {
namespace {

constexpr const char *kServerName = "SCPISERVER.EXE";
constexpr DWORD kEndMs = 5000;
constexpr DWORD kPollMs = 20;

// The named block mapped for reading, or null.
template <class T>
const T *map_block(const char *name, HANDLE &map) {
    // On success the caller owns both the view and the handle and gives them back through
    // unmap_block. On null there is nothing to release, since the handle is closed here when the
    // view fails.
    map = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
    if (!map) return nullptr;
    const T *view = static_cast<const T *>(MapViewOfFile(map, FILE_MAP_READ, 0, 0, sizeof(T)));
    if (!view) CloseHandle(map);
    return view;
}

void unmap_block(const void *view, HANDLE map) {
    UnmapViewOfFile(view);
    CloseHandle(map);
}

// The process serving the named instrument block, or 0: the block's
// server id, when that process is the block's SCPISERVER (its third
// argument names the block).
DWORD server_of(const char *block_name) {
    HANDLE map = nullptr;
    const orbel::InstrumentBlock *b = map_block<orbel::InstrumentBlock>(block_name, map);
    if (!b) return 0;
    // The id is copied out because b points into the view, which is gone after unmap_block.
    const DWORD pid = b->server_pid;
    unmap_block(b, map);
    char arg[orbel::NAME_BYTES + 1];
    // A process id can be reused after its server has ended, so both arguments must match before
    // the id may be signalled.
    if (kdh_process_argument(pid, 0, arg, sizeof arg) != ERROR_SUCCESS || std::strcmp(arg, kServerName) != 0 ||
        kdh_process_argument(pid, 3, arg, sizeof arg) != ERROR_SUCCESS || std::strcmp(arg, block_name) != 0)
        return 0;
    return pid;
}

bool ends_within(DWORD pid, DWORD ms) {
    // The unsigned difference stays right when the tick count wraps to 0. A process already gone
    // gives true without a wait.
    for (const DWORD begun = GetTickCount(); kdh_process_alive(pid); Sleep(kPollMs))
        if (GetTickCount() - begun >= ms) return false;
    return true;
}

// Calls each(name) for every instrument block the global block lists.
template <class Each>
void each_listed_block(Each each) {
    HANDLE map = nullptr;
    const orbel::GlobalBlock *g = map_block<orbel::GlobalBlock>(orbel::GLOBAL_NAME, map);
    if (!g) return;
    for (const orbel::LuRecord &lu : g->lus) {
        if (lu.lu == 0) continue;
        for (const auto &slot : lu.names) {
            // A name may fill its slot with no terminator; the extra zero byte ends it.
            char name[orbel::NAME_BYTES + 1] = {};
            std::memcpy(name, slot, orbel::NAME_BYTES);
            if (name[0]) each(name);
        }
    }
    unmap_block(g, map);
}

}  // namespace

std::vector<std::string> lost_scpi_servers() {
    std::vector<std::string> lost;
    each_listed_block([&](const char *name) {
        HANDLE map = nullptr;
        const orbel::InstrumentBlock *b = map_block<orbel::InstrumentBlock>(name, map);
        if (!b) return;
        // A server that ends on its own clears its id; a killed one leaves it.
        const DWORD pid = b->server_pid;
        const int32_t la = b->first_la;
        unmap_block(b, map);
        if (pid != 0 && !kdh_process_alive(pid))
            lost.push_back(std::string(name) + " (card at " + std::to_string(la) + "): pid " + std::to_string(pid) +
                           " ended without being stopped");
    });
    return lost;
}

std::string stop_scpi_servers() {
    // Collecting first lets the global block be unmapped before the waits, which can take 5 s per
    // signal.
    std::vector<DWORD> servers;
    each_listed_block([&](const char *name) {
        if (DWORD pid = server_of(name)) servers.push_back(pid);
    });
    std::string failed;
    for (DWORD pid : servers) {
        ::kill(static_cast<pid_t>(pid), SIGTERM);
        if (ends_within(pid, kEndMs)) continue;
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        if (!ends_within(pid, kEndMs)) failed = "the SCPI server " + std::to_string(pid) + " did not end";
    }
    return failed;
}

}  // namespace kdbench
