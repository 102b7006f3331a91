// Opening and creating the named blocks, mutexes and events.
#include "objects.h"

#include <cstdio>
#include <cstring>

namespace orbel {
namespace {

// Creates or opens by name the global block with its SRQ mutexes and the instrument blocks with
// their mutex and events, and maps them into the process. Each attach fills its struct step by
// step; when a step fails, the matching detach releases what was obtained, which works on a
// half-filled struct because unset handles are null. The lock functions use the stored handles
// unchecked, so a successful attach must come first.
std::string srq_mutex_name(int i) { return std::string(GLOBAL_NAME) + "SRQ" + std::to_string(i); }

void close(HANDLE &h) {
    if (h) CloseHandle(h);
    h = nullptr;
}

// A new mapping is all zero, and 0 is a valid client id, so free records have to be marked with -1
// before anyone searches them.
void mark_free(GlobalBlock &g) {
    for (int i = 0; i < CLIENT_RECORDS; ++i) {
        g.clients[i].id = -1;
        g.clients[i].lu_index = -1;
        g.clients[i].kind = KIND_FREE;
        g.clients[i].srq_index = g.clients[i].srq_index2 = -1;
    }
    for (int i = 0; i < SRQ_RECORDS; ++i) g.srqs[i].index = -1;
}

}  // namespace

std::string block_name(long lu, int first_la) {
    char name[NAME_BYTES];
    std::snprintf(name, sizeof name, "ORBELD_%ld_%d", lu, first_la);
    return name;
}

std::string srq_event_name(uint32_t pid) { return std::string(GLOBAL_NAME) + "SRQEV" + std::to_string(pid); }

DWORD global_attach(GlobalAttach &a, bool create) {
    for (int i = 0; i < SRQ_MUTEXES; ++i) {
        std::string name = srq_mutex_name(i);
        a.srq_mutex[i] = create ? CreateMutexA(nullptr, FALSE, name.c_str()) : OpenMutexA(MUTEX_ALL_ACCESS, TRUE, name.c_str());
        if (!a.srq_mutex[i]) {
            // The error is read before global_detach, whose own calls could overwrite it.
            DWORD error = GetLastError();
            global_detach(a);
            return error ? error : ERROR_FILE_NOT_FOUND;
        }
    }
    // Held from before the block is created until its records are marked, so a second creator
    // cannot meet records that are still zero. The mutexes therefore have to exist before the
    // block.
    if (create) srq_lock(a, SRQ_ASSIGN_MUTEX);
    a.map = create ? CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(GlobalBlock), GLOBAL_NAME)
                   : OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, GLOBAL_NAME);
    DWORD error = GetLastError();
    // Creating a mapping that exists succeeds with ERROR_ALREADY_EXISTS. Its records may be in use
    // then and must not be marked free again.
    bool fresh = a.map && error != ERROR_ALREADY_EXISTS;
    if (a.map) a.g = static_cast<GlobalBlock *>(MapViewOfFile(a.map, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(GlobalBlock)));
    if (a.g && fresh && create) mark_free(*a.g);
    if (!a.g) error = GetLastError() ? GetLastError() : ERROR_FILE_NOT_FOUND;
    if (create) srq_unlock(a, SRQ_ASSIGN_MUTEX);
    if (!a.g) {
        global_detach(a);
        return error;
    }
    return 0;
}

void global_detach(GlobalAttach &a) {
    if (a.g) UnmapViewOfFile(a.g);
    a.g = nullptr;
    close(a.map);
    for (HANDLE &h : a.srq_mutex) close(h);
}

DWORD block_attach(BlockAttach &a, const char *name, bool create) {
    // The name has to fit NAME_BYTES together with its terminator.
    if (!name || !*name || std::strlen(name) >= NAME_BYTES) return ERROR_INVALID_PARAMETER;
    a.map = create ? CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(InstrumentBlock), name)
                   : OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
    DWORD error = 0;
    if (a.map) a.b = static_cast<InstrumentBlock *>(MapViewOfFile(a.map, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(InstrumentBlock)));
    if (!a.b) error = GetLastError() ? GetLastError() : ERROR_FILE_NOT_FOUND;
    std::string base = name;
    if (!error) {
        std::string m = base + "0";
        a.mutex = create ? CreateMutexA(nullptr, FALSE, m.c_str()) : OpenMutexA(MUTEX_ALL_ACCESS, TRUE, m.c_str());
        if (!a.mutex) error = GetLastError() ? GetLastError() : ERROR_FILE_NOT_FOUND;
    }
    // The error test in the condition skips the events after an earlier failure and stops at the
    // first event that fails.
    for (int i = 0; !error && i < 6; ++i) {
        std::string e = base + std::to_string(i + 1);
        a.events[i] = create ? CreateEventA(nullptr, FALSE, FALSE, e.c_str()) : OpenEventA(EVENT_ALL_ACCESS, TRUE, e.c_str());
        if (!a.events[i]) error = GetLastError() ? GetLastError() : ERROR_FILE_NOT_FOUND;
    }
    if (error) block_detach(a);
    return error;
}

void block_detach(BlockAttach &a) {
    if (a.b) UnmapViewOfFile(a.b);
    a.b = nullptr;
    close(a.map);
    close(a.mutex);
    for (HANDLE &h : a.events) close(h);
}

void block_lock(const BlockAttach &a) { WaitForSingleObject(a.mutex, INFINITE); }
void block_unlock(const BlockAttach &a) { ReleaseMutex(a.mutex); }

void srq_lock(const GlobalAttach &a, int i) { WaitForSingleObject(a.srq_mutex[i], INFINITE); }
void srq_unlock(const GlobalAttach &a, int i) { ReleaseMutex(a.srq_mutex[i]); }

}  // namespace orbel
