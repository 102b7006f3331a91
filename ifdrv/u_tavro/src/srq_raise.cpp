// Queuing a service request for the sessions that take it.
#include "srq_raise.h"

#include <cstring>
#include <vector>

namespace orbel {

// Puts the client id of each matching session into the SRQ record that session uses, holding one
// record's lock at a time, and notes every process once. The processes' events are set after the
// loop, when no SRQ lock is held, so a woken process does not wait on this one.
void raise_srq(const GlobalAttach &g, const InstrumentBlock &b, void (*report)(const char *line)) {
    GlobalBlock &gb = *g.g;
    const bool own_only = gb.own_instrument_srq != 0;
    std::vector<uint32_t> woken;
    for (ClientRecord &c : gb.clients) {
        if (c.id < 0 || c.lu_index != b.lu_index || c.srq_handler == 0) continue;
        if (own_only && c.kind == KIND_DEVICE && std::strncmp(c.block_name, b.name, NAME_BYTES) != 0) continue;
        int i = c.srq_index;
        if (i < 0 || i >= SRQ_RECORDS) continue;
        srq_lock(g, i);
        SrqRecord &r = gb.srqs[i];
        // Checked under the lock, because the record may have been freed or reassigned since
        // srq_index was read.
        if (r.pid != 0 && r.index == i) {
            if (r.queued >= SRQ_QUEUE || r.queued < 0) {
                if (report) report(SRQ_LOST);
            } else {
                r.queue[r.queued++] = c.id;
                bool noted = false;
                for (uint32_t pid : woken) noted |= pid == r.pid;
                if (!noted) woken.push_back(r.pid);
            }
        }
        srq_unlock(g, i);
    }
    for (uint32_t pid : woken) {
        std::string name = srq_event_name(pid);
        if (HANDLE e = OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str())) {
            SetEvent(e);
            CloseHandle(e);
        }
    }
}

}  // namespace orbel
