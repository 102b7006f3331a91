// The driver's state: per client process its driver sessions, its event
// area and its delivery notices; the bus lock; the processes' faults.
//
// Locks: every call but notify, take_notice and drop_waiting runs under the
// driver mutex (a dispatch routine at PASSIVE_LEVEL).  The notices (the
// pending request 45 of each process and what waits for it) have a spin
// lock of their own, since the cancel routine reaches them at
// DISPATCH_LEVEL.
#pragma once

#include <bitset>
#include <deque>
#include <cstdint>
#include <map>
#include <vector>

#include "nthost/ntkernel.h"

namespace busward {

// The controller's shared memory: the top of the controller memory (the
// event areas have the rest).
constexpr uint32_t kSharedBytes = 0x80000;

// Driver session handles of one process: 1 to kMaxHandles (0 is none, so
// a zero-filled record names no session).
constexpr uint32_t kMaxHandles = 255;

struct Fault {
    uint32_t op = 0, code = 0, count = 0;
    uint16_t status = 0;
    uint32_t cap = 0;  // op 4: the bytes a request moves
};

struct Process {
    std::bitset<kMaxHandles + 1> open;
    int area = -1;                 // slot of the controller memory, -1 none yet
    uint32_t view = 0;             // the area's view id in the process
    PUCHAR kernel_area = nullptr;  // the driver's mapping of it
    bool delivery = false;         // request 46
    std::deque<Fault> faults;      // the test control's, applied in order
    uint32_t next_mapping = 1;     // ids of request 61
    std::map<uint32_t, uint32_t> mappings;  // id -> its session handle
    uint32_t enables[kMaxHandles + 1] = {};  // event enable masks (22/44)
};

class BusState {
public:
    BusState();

    // The calling process's record (made on first use).
    Process &process(uint32_t pid) { return processes_[pid]; }
    bool is_open(uint32_t pid, uint32_t handle);
    // The smallest free handle, 0 when all are taken.
    uint32_t open_handle(uint32_t pid);
    // Closes it: releases the bus lock it holds, clears its event block.
    void close_handle(uint32_t pid, uint32_t handle);
    // Ends a process: its sessions, lock, area (the host ends its view).
    void drop_process(uint32_t pid);

    // The event area of the process (mapped on first use into it): its view
    // id, 0 when the controller memory has no slot left or cannot be mapped.
    uint32_t event_area(uint32_t pid);
    // Writes bits and the value of slot into the handle's event block.
    void post_event(uint32_t pid, uint32_t handle, uint32_t bits, uint32_t slot, uint32_t value);
    // The event bits that some open session of a process with delivery on
    // has enabled.
    uint32_t wanted_events();
    // Posts an event into the block of every such session that enabled
    // it: the processes posted to.
    std::vector<uint32_t> post_to_enabled(uint32_t bit, uint32_t slot, uint32_t value);

    // The bus lock (request 32 / 56): 0, QBX_LOCKED, QBX_NOT_LOCKED.
    int16_t lock(uint32_t pid, uint32_t handle);
    int16_t unlock(uint32_t pid, uint32_t handle);
    void release_lock(uint32_t pid, uint32_t handle_or_all);

    // Delivery notices.  notify gives the process's waiting request 45 the
    // argument (0: the event thread ends), or keeps it for the next one; a
    // pending end is not overtaken by a later argument.  take_notice, for a
    // new request 45: true with the kept argument, else the request becomes
    // the waiting one (the one it replaces is completed with 0).  Both
    // return the request to complete (outside the lock) with its argument.
    // reset_notices forgets a kept notice (delivery switched on again).
    struct Completion {
        PIRP irp = nullptr;
        uint32_t argument = 0;
    };
    Completion notify(uint32_t pid, uint32_t argument);
    Completion take_notice(uint32_t pid, PIRP irp, bool &answered, uint32_t &argument);
    void reset_notices(uint32_t pid);
    // Takes irp out of the waiting ones (the cancel routine); true when it
    // was waiting.
    bool drop_waiting(PIRP irp);

private:
    struct Notice {
        PIRP waiting = nullptr;
        bool kept = false;
        uint32_t argument = 0;
    };
    void release_area(Process &p);
    PULONG block(Process &p, uint32_t handle, uint32_t offset);

    std::map<uint32_t, Process> processes_;
    std::bitset<64> areas_;
    uint32_t lock_pid_ = 0, lock_handle_ = 0, lock_depth_ = 0;
    KSPIN_LOCK notice_lock_;
    std::map<uint32_t, Notice> notices_;
};

}  // namespace busward
