#include "sessions.h"

#include <deque>
#include <map>
#include <vector>

#include "delivery.h"
#include "maps.h"
#include "winhost/clock_wait.h"

namespace tovl::core {
namespace {

// Ids free to hand out, the one free longest first: ids never used yet,
// in ascending order, then each closed id in the order of the closes.  So
// a call that still holds an id closed by another thread fails with
// I_ERR_BADID rather than reaching the next session, until every other
// id has been handed out in between.
struct Table {
    Table() {
        for (INST id = 1; id <= MAX_SESSION_ID; ++id) free_ids.push_back(id);
    }
    std::mutex mutex;
    std::condition_variable idle;
    std::map<INST, std::shared_ptr<Session>> sessions;
    std::deque<INST> free_ids;
};

Table &table() {
    static auto *t = new Table;  // outlives driver threads at exit
    return *t;
}

std::shared_ptr<Session> find(INST id) {
    Table &t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.sessions.find(id);
    return it == t.sessions.end() ? nullptr : it->second;
}

}  // namespace

SessionRef::SessionRef(INST id) {
    Table &t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.sessions.find(id);
    if (it == t.sessions.end()) return;
    session_ = it->second;
    ++session_->busy;
}

SessionRef::~SessionRef() {
    if (!session_) return;
    Table &t = table();
    std::lock_guard lock(t.mutex);
    if (--session_->busy == 0) t.idle.notify_all();
}

int open_session(const char *text, INST *id) {
    *id = 0;
    auto address = parse_address(text);
    if (!address) return I_ERR_BADADDR;
    Unit *unit = find_unit(address->interface);
    if (!unit) return I_ERR_BADADDR;
    if (int err = bind_unit(*unit)) return err;
    if (!unit->table.open) return I_ERR_NOTSUPP;

    Table &t = table();
    INST new_id;
    {
        std::lock_guard lock(t.mutex);
        if (t.free_ids.empty()) return I_ERR_NORSRC;
        new_id = t.free_ids.front();
        t.free_ids.pop_front();
    }
    void *driver_session = nullptr;
    DriverCall call;
    int err = unit->table.open(nullptr, address->primary, address->secondary, 0,
                               address->has_bracket ? address->bracket.c_str() : nullptr,
                               address->has_remote ? address->remote.c_str() : nullptr, &unit->info,
                               &driver_session);
    if (err) {
        // Never handed out, so still the one free longest.
        std::lock_guard lock(t.mutex);
        t.free_ids.push_front(new_id);
        return err;
    }

    auto s = std::make_shared<Session>();
    s->unit = unit;
    s->driver_session = driver_session;
    s->address = *address;
    s->text = text;
    s->id = new_id;

    std::lock_guard lock(t.mutex);
    t.sessions[s->id] = s;
    *id = s->id;
    return 0;
}

int close_session(INST id) {
    Table &t = table();
    std::shared_ptr<Session> s;
    {
        std::unique_lock lock(t.mutex);
        auto it = t.sessions.find(id);
        if (it == t.sessions.end()) return I_ERR_BADID;
        s = it->second;
        t.sessions.erase(it);
        t.free_ids.push_back(id);
        // A driver with an abort entry is asked to end the session's calls
        // in progress, which then have CLOSE_CALLS_BOUND to return; a
        // driver without one ends them in its close.  Either way the
        // driver's close comes within the bound, also while a call still
        // runs: its entries hold their session for the call.
        if (s->busy > 0 && s->entries().abort) {
            lock.unlock();
            s->entries().abort(s->driver_session);
            lock.lock();
            kdh::wait_ms(t.idle, lock, CLOSE_CALLS_BOUND, [&] { return s->busy == 0; });
        }
    }
    wait_handlers_of(id);  // its handler may have been fetched before the erase
    release_maps(*s);
    if (s->entries().close) {
        DriverCall call;
        s->entries().close(s->driver_session);
    }
    INST owned;
    {
        std::lock_guard lock(s->mutex);
        owned = s->interface_session;
    }
    if (owned) close_session(owned);
    return 0;
}

void close_all_sessions() {
    std::vector<INST> ids;
    {
        Table &t = table();
        std::lock_guard lock(t.mutex);
        for (auto &[id, s] : t.sessions) ids.push_back(id);
    }
    for (INST id : ids) close_session(id);
}

void run_handler(INST id, bool srq, int32_t reason, int32_t value) {
    auto s = find(id);
    if (!s) return;
    tovl_srqhandler srq_fn;
    tovl_intrhandler intr_fn;
    {
        std::lock_guard lock(s->mutex);
        srq_fn = s->srq;
        intr_fn = s->intr;
    }
    if (srq && srq_fn) srq_fn(id);
    if (!srq && intr_fn) intr_fn(id, reason, value);
}

}  // namespace tovl::core
