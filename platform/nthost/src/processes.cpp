// The client processes of the kernel host: which process each open handle
// belongs to, the process a request runs for, and the views of physical
// memory each process owns.  A view lives until it is unmapped or the last
// handle of its process closes; any handle of the process reaches it.
#include <unistd.h>

#include <map>

#include "requests.h"

namespace nthost {

namespace {

struct ProcessRec {
    int handles = 0;  // open handles of the process
    std::vector<kh_view_rec> views;
};

// Under klock().
std::map<uint32_t, ProcessRec> processes;
ULONG next_view = 1;

// Drops the process's record once it has neither handles nor views (under
// klock()).
void forget_if_empty_locked(std::map<uint32_t, ProcessRec>::iterator it) {
    if (it->second.handles <= 0 && it->second.views.empty()) processes.erase(it);
}

bool id_in_use_locked(ULONG id) {
    for (const auto &[pid, p] : processes)
        for (const kh_view_rec &v : p.views)
            if (v.id == id) return true;
    return false;
}

// The last handle of its process takes the process's views along (under
// klock()).
void leave_locked(uint32_t pid) {
    auto it = processes.find(pid);
    if (it == processes.end()) return;
    if (--it->second.handles <= 0) processes.erase(it);
}

}  // namespace

uint32_t own_pid() { return static_cast<uint32_t>(::getpid()); }

uint32_t current_process() {
    if (kh_file *f = this_thread().file) return f->pid.load(std::memory_order_relaxed);
    return own_pid();
}

void process_join(kh_file *f) {
    std::lock_guard lock(klock());
    ++processes[f->pid.load(std::memory_order_relaxed)].handles;
}

void process_leave(kh_file *f) {
    std::lock_guard lock(klock());
    leave_locked(f->pid.load(std::memory_order_relaxed));
}

ULONG view_add(uint32_t pid, int fd, uint64_t offset, uint64_t length) {
    std::lock_guard lock(klock());
    // Ids are unique among all processes' views, so an id never names a
    // view of another process; 0 is never an id.
    ULONG id;
    do {
        id = next_view++;
        if (next_view == 0) next_view = 1;
    } while (id_in_use_locked(id));
    processes[pid].views.push_back({id, fd, offset, length});
    return id;
}

bool view_remove(uint32_t pid, ULONG id) {
    std::lock_guard lock(klock());
    auto it = processes.find(pid);
    if (it == processes.end()) return false;
    auto &views = it->second.views;
    for (auto v = views.begin(); v != views.end(); ++v)
        if (v->id == id) {
            views.erase(v);
            forget_if_empty_locked(it);
            return true;
        }
    return false;
}

}  // namespace nthost

using namespace nthost;

extern "C" HANDLE PsGetCurrentProcessId(void) { return reinterpret_cast<HANDLE>(uintptr_t{current_process()}); }

extern "C" NTSTATUS kh_set_process(kh_file *f, uint32_t pid) {
    if (!f || pid == 0) return STATUS_INVALID_PARAMETER;
    std::lock_guard lock(klock());
    uint32_t old = f->pid.load(std::memory_order_relaxed);
    if (old == pid) return STATUS_SUCCESS;
    ++processes[pid].handles;
    f->pid.store(pid, std::memory_order_relaxed);
    leave_locked(old);
    return STATUS_SUCCESS;
}

extern "C" BOOLEAN kh_view(kh_file *f, ULONG id, int *fd, uint64_t *offset, uint64_t *length) {
    if (!f) return FALSE;
    std::lock_guard lock(klock());
    auto it = processes.find(f->pid.load(std::memory_order_relaxed));
    if (it == processes.end()) return FALSE;
    for (const kh_view_rec &v : it->second.views)
        if (v.id == id) {
            if (fd) *fd = v.fd;
            if (offset) *offset = v.offset;
            if (length) *length = v.length;
            return TRUE;
        }
    return FALSE;
}
