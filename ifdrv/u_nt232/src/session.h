// Sessions of the RS-232 driver and the process-wide state around them:
// the session list, the per-process port table, TOVL's callbacks and the
// handler-need count.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "port.h"
#include "ierrno.h"
#include "rsport_codes.h"
#include "vorba.h"

namespace rsport {

constexpr int32_t PRIMARY_INTF = -1;
constexpr int32_t PRIMARY_DEVICE = 488;

struct Session {
    int port = 0;
    int32_t primary = PRIMARY_INTF;
    int32_t logical_unit = 0;
    int32_t id = 0;  // names the session in the shared lock records
    std::shared_ptr<Port> port_obj;
    std::recursive_mutex cs;
    vorba_srq_handler srq = nullptr;
    void *srq_user = nullptr;
    vorba_intr_handler intr = nullptr;
    void *intr_user = nullptr;
    int enabled = 0;  // reasons with a non-zero enable value
    int32_t enable[33] = {};
    std::atomic<bool> closed{false};  // set by close; handlers run no more

    bool is_device() const { return primary == PRIMARY_DEVICE; }
};

class Driver {
public:
    static Driver &get();

    // The session behind TOVL's pointer while it is open, else null.
    std::shared_ptr<Session> find(void *session);
    int open_session(int32_t primary, const vorba_info *info, int32_t srq_mask, int32_t handshake,
                     void **out);
    int close_session(void *session);
    void deliver(int port, const PortEvent &e);

    void set_tovlinfo(const vorba_tovlinfo *record);
    void msg(const char *text);
    // Raises (+1) or lowers (-1) the handler-need count.
    void need(int delta);

private:
    // Lock order: a port's slot mutex, then the list lock, then a
    // session's lock.  The slot mutex makes the making and the ending of
    // a port's object one at a time, without holding the list meanwhile.
    std::mutex slot_m_[MAX_PORT + 1];
    std::recursive_mutex list_cs_;
    std::list<std::shared_ptr<Session>> sessions_;
    struct PortSlot {
        std::shared_ptr<Port> port;
        int sessions = 0;
    } ports_[MAX_PORT + 1];  // changed under the slot mutex and the list lock
    int32_t next_id_ = 1;

    std::mutex info_m_;
    vorba_tovlinfo info_ = {};
    std::mutex need_m_;
    int need_ = 0;

public:
    // need_ as the ports read it, without the lock.
    std::atomic<int> need_now{0};
};

void intr_enable_fn(int enabled);

// Runs op on the open session behind TOVL's pointer, which it holds alive
// (with its port object) meanwhile; 4 when no such session is open.
template <class Op>
int with_session(void *session, Op op) {
    std::shared_ptr<Session> s = Driver::get().find(session);
    if (!s) return I_ERR_BADID;
    return op(*s);
}

}  // namespace rsport
