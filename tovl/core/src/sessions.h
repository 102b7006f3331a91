// The process's sessions: the driver session behind each id, its settings
// and handlers.  Calls hold a SessionRef while they use a session.  iclose
// takes the id away at once; it asks a driver with an abort entry to end
// the calls in progress and waits for them at most CLOSE_CALLS_BOUND, then
// closes the driver session, which ends what still runs on it (a driver
// without an abort entry ends its calls in progress in its close).
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "address.h"
#include "errors.h"
#include "tovl.h"
#include "units.h"

#ifdef TOVL_WITH_FMT
#include "tovl_fmt.h"
#endif

namespace tovl::core {

// Ids run from 1 to this: programs keep tables indexed by id (the SCPI run
// time's 1024 entries).  iopen fails with I_ERR_NORSRC while all are in use.
constexpr INST MAX_SESSION_ID = 1023;

// Milliseconds (host clock) that iclose waits for the calls in progress of
// a session whose driver was asked to abort them.
constexpr uint32_t CLOSE_CALLS_BOUND = 1000;

// How TOVL reaches the memory behind a map: through the driver with the
// map's opaque handle (docmd 21, 22, 17), or at the process address the
// driver gave, through TOVL's accessor.
enum class MapKind { Handle, Address };

struct SessionMap {
    char *address;  // what the driver's map entry stored: the handle
    int32_t space;
    uint32_t page, pages;
    MapKind kind;
};

struct Session {
    INST id = 0;
    Unit *unit = nullptr;
    void *driver_session = nullptr;
    Address address;
    std::string text;  // the address text as opened

    std::mutex mutex;  // guards the settings below
    uint32_t timeout = 0;
    int termchr = -1;
    bool lockwait = true;
    void *data = nullptr;
    tovl_srqhandler srq = nullptr;
    tovl_intrhandler intr = nullptr;
    INST interface_session = 0;  // opened by igetintfsess, closed with this one
    std::vector<SessionMap> maps;  // the maps this session handed out

    int busy = 0;  // calls in progress; guarded by the table's lock
#ifdef TOVL_WITH_FMT
    tovl::fmt::Formatter formatter;
    std::mutex io_mutex;  // one formatted call at a time
#endif

    bool is_interface() const { return address.primary < 0; }
    const vorba_table &entries() const { return unit->table; }
    int32_t io_flags() {
        std::lock_guard lock(mutex);
        return lockwait ? VORBA_FLAG_LOCKWAIT : 0;
    }
    uint32_t io_timeout() {
        std::lock_guard lock(mutex);
        return timeout;
    }
};

// A session in use by the current call; empty for an unknown id.
class SessionRef {
public:
    explicit SessionRef(INST id);
    ~SessionRef();
    SessionRef(const SessionRef &) = delete;
    SessionRef &operator=(const SessionRef &) = delete;
    explicit operator bool() const { return session_ != nullptr; }
    Session *operator->() const { return session_.get(); }
    Session &operator*() const { return *session_; }

private:
    std::shared_ptr<Session> session_;
};

// Runs f on the session in use; I_ERR_BADID for an unknown id.
template <class F>
int with_session(INST id, F f) {
    SessionRef s(id);
    if (!s) return I_ERR_BADID;
    DriverCall call;
    return f(*s);
}

// 0 and the new id, or the error.
int open_session(const char *text, INST *id);
int close_session(INST id);
void close_all_sessions();

}  // namespace tovl::core
