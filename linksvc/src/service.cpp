// The service's start, its main loop over the three pipes and the
// forwarding of its sessions' interrupts.
#include <atomic>
#include <cstring>
#include <mutex>

#include "link_service.h"

namespace linksvc {
namespace {

// The running service, for TOVL's handlers.
std::atomic<LinkService *> g_service{nullptr};

constexpr const char *kLinkCard = "fwlink32";
// Comparing six characters means only "fwlink" has to agree, so a card named "fwlink16" would be
// served as well.
constexpr size_t kLinkCardMatch = 6;  // the card names of the link driver agree in their first 6 characters
constexpr unsigned kPruneEvery = 11;  // state messages

// The named events of a run: one instance per installation, and the stop
// event that any process of it may set.
constexpr const char *kInstanceEvent = "Uoholqfa";
constexpr const char *kStopEvent = "StopFwservice";

// The run's stop event, and a stop asked for before it exists.
std::mutex g_stop_mutex;
// Both variables are guarded by g_stop_mutex. The handle is non-null only while a run can be
// stopped through it.
HANDLE g_stop = nullptr;
bool g_stop_asked = false;

void unit_not_found(int32_t logical_unit) {
    print("Logical Unit %d not found in list...\n\n", static_cast<int>(logical_unit));
}

}  // namespace

// TOVL's handlers are plain functions without a context argument, so they reach the service
// through g_service. An interrupt that comes while it is null is dropped.
void srq_handler(INST id) {
    if (LinkService *s = g_service.load()) s->on_srq(id);
}

void intr_handler(INST id, int32_t reason, int32_t value) {
    if (LinkService *s = g_service.load()) s->on_intr(id, reason, value);
}

LinkService::~LinkService() { stop(); }

bool LinkService::start() {
    pipem_set_message_fn([](const char *line) { print("%s", line); });
    struct {
        PipeM **pipe;
        const char *name;
    } pipes[] = {{&state_, LINKSVC_STATE_PIPE}, {&occurred_, LINKSVC_OCCURRED_PIPE}, {&data_, LINKSVC_DATA_PIPE}};
    // A failure returns at once and leaves the pipes already made in their members, where stop,
    // called by the destructor, closes them.
    for (auto &p : pipes) {
        *p.pipe = CreateNamedPipeM(p.name);
        if (!*p.pipe) {
            print("Unable to create named pipe %s, GetLastError = %d\n", p.name, static_cast<int>(GetLastError()));
            return false;
        }
    }
    // Set before the units start, because their sessions can deliver interrupts as soon as they
    // are open.
    g_service = this;
    int *list = nullptr;
    if (igetlulist(&list) != 0 || !list) list = nullptr;
    std::vector<int> lus;
    for (int *lu = list; lu && *lu != -1; ++lu) lus.push_back(*lu);  // TOVL's list, copied before other calls
    for (int lu : lus) {
        vorba_info info{};
        if (igetluinfo(lu, &info) != 0 || std::strncmp(info.cardname, kLinkCard, kLinkCardMatch) != 0) continue;
        auto unit = std::make_unique<T5291>();
        // A unit that cannot start is left out and the others are still served. The lock is taken
        // only after the start, so it is held just for the insertion.
        if (!unit->start(info)) continue;
        std::lock_guard l(units_mutex_);
        units_.push_back(std::move(unit));
    }
    if (units() == 0)
        print("KD T5291 Resource Manager found no t5291 cards.\n"
              "Re-Run Portwright and make sure the KD T5291A Interface is configured\n");
    return true;
}

size_t LinkService::units() {
    std::lock_guard l(units_mutex_);
    return units_.size();
}

// Also run by the destructor, so it may run twice: the second pass finds no units and null pipe
// pointers. The units go before g_service is cleared and before the pipes close.
void LinkService::stop() {
    // The units go outside the lock: closing a session waits for its
    // running handler, which may be waiting for the lock.
    std::vector<std::unique_ptr<T5291>> gone;
    {
        std::lock_guard l(units_mutex_);
        gone.swap(units_);
    }
    gone.clear();
    g_service = nullptr;
    for (PipeM **p : {&state_, &occurred_, &data_}) {
        CloseNamedPipeM(*p);
        *p = nullptr;
    }
}

// Each wake-up serves one request from one pipe. When several handles are set the lowest index
// wins, so a stop comes before any waiting request, and reported interrupts come before state
// messages and data requests.
void LinkService::run(HANDLE stop_event) {
    const HANDLE waits[] = {stop_event, GetNamedPipeMEvent(occurred_), GetNamedPipeMEvent(state_),
                            GetNamedPipeMEvent(data_)};
    for (;;) {
        switch (WaitForMultipleObjects(4, waits, FALSE, INFINITE)) {
        case WAIT_OBJECT_0 + 1: serve_occurred(); break;
        case WAIT_OBJECT_0 + 2: serve_state(); break;
        case WAIT_OBJECT_0 + 3: serve_data(); break;
        default: return;  // stopped, or the wait failed
        }
    }
}

// The pointer is used after the lock is released. That holds because units are removed only in
// stop, on the thread that also runs the main loop.
T5291 *LinkService::find_unit(int32_t logical_unit) {
    std::lock_guard l(units_mutex_);
    for (auto &u : units_)
        if (u->logical_unit() == logical_unit) return u.get();
    return nullptr;
}

T5291 *LinkService::unit_of_session(INST id) {
    std::lock_guard l(units_mutex_);
    for (auto &u : units_)
        if (u->session() == id) return u.get();
    return nullptr;
}

void LinkService::serve_state() {
    linksvc_state_msg msg;
    if (!ReadNamedPipeM(state_, &msg, sizeof msg)) return;
    if (T5291 *u = find_unit(static_cast<int32_t>(msg.logical_unit)))
        u->take_state(msg);
    else
        unit_not_found(static_cast<int32_t>(msg.logical_unit));
    // The count covers every state message read, including those for unknown units, so messages
    // 11, 22 and so on trigger a prune of all units, not just the one addressed.
    if (++state_messages_ % kPruneEvery == 0) {
        std::lock_guard l(units_mutex_);
        for (auto &u : units_) u->prune();
    }
    // The reply is 0 even when the unit was not found; the client learns only that its message was
    // handled.
    const linksvc_status_reply ok = 0;
    WriteNamedPipeM(state_, &ok, sizeof ok);
}

void LinkService::serve_occurred() {
    linksvc_occurred_msg msg;
    if (!ReadNamedPipeM(occurred_, &msg, sizeof msg)) return;
    // An interrupt reported by a client takes the same queue path as one from the service's own
    // session. Any nonzero was_srq is reduced to 1.
    if (T5291 *u = find_unit(static_cast<int32_t>(msg.logical_unit)))
        u->queue(msg.was_srq ? 1 : 0, msg.reason, msg.secval);
    else
        unit_not_found(static_cast<int32_t>(msg.logical_unit));
    const linksvc_status_reply ok = 0;
    WriteNamedPipeM(occurred_, &ok, sizeof ok);
}

void LinkService::serve_data() {
    linksvc_data_request req;
    if (!ReadNamedPipeM(data_, &req, sizeof req)) return;
    linksvc_data_reply reply{};
    uint64_t serial = 0;
    T5291 *u = find_unit(static_cast<int32_t>(req.logical_unit));
    if (u) {
        reply = u->fetch(req.pid, &serial);
    } else {
        unit_not_found(static_cast<int32_t>(req.logical_unit));
        reply.status = LINKSVC_DATA_NO_UNIT;
    }
    // A record leaves the queue only once its reply is written.
    if (WriteNamedPipeM(data_, &reply, sizeof reply) && u && reply.status == LINKSVC_DATA_RECORD)
        u->taken(req.pid, serial);
}

void LinkService::on_srq(INST id) {
    // The service request carries no reason or value, so both are passed as 0.
    if (T5291 *u = unit_of_session(id)) u->queue(1, 0, 0);
}

void LinkService::on_intr(INST id, int32_t reason, int32_t value) {
    // A bus reset is not queued for clients here. It asks every unit for a check, whichever
    // session reported it, and the checks themselves run on the units' configuration threads.
    if (reason == LINKSVC_REASON_BUS_RESET) {
        std::lock_guard l(units_mutex_);
        for (auto &u : units_) u->request_check();
        return;
    }
    if (T5291 *u = unit_of_session(id)) u->queue(0, reason, value);
}

// The flag is set even when the event exists already; without it, a request made before
// run_link_service has published its handle would be lost.
void request_stop() {
    std::lock_guard l(g_stop_mutex);
    g_stop_asked = true;
    if (g_stop) SetEvent(g_stop);
}

int run_link_service(void (*running)()) {
    HANDLE instance = CreateEventA(nullptr, TRUE, FALSE, kInstanceEvent);
    // Creating an event that exists still yields a valid handle, so the error code is what reveals
    // another instance, and the handle must be closed on that path too.
    if (!instance || GetLastError() == ERROR_ALREADY_EXISTS) {
        print("Can not run more than one instance of the KD T5291 Resource Manager.\nAccess Denied\n");
        if (instance) CloseHandle(instance);
        return 1;
    }
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, kStopEvent);
    if (!stop) {
        print("Unable to create the stop event %s, GetLastError = %d\n", kStopEvent, static_cast<int>(GetLastError()));
        CloseHandle(instance);
        return 1;
    }
    // The reset has to come before the flag is checked below, or it would wipe out a stop asked
    // for in this process.
    ResetEvent(stop);  // a stop set for an earlier run is not this one's
    {
        std::lock_guard l(g_stop_mutex);
        g_stop = stop;
        if (g_stop_asked) SetEvent(stop);
    }
    int result = 1;
    {
        LinkService service;
        if (service.start()) {
            // With no units the stop event is set in advance: running is still called, the main
            // loop returns at once and the result is 0.
            if (service.units() == 0) SetEvent(stop);
            // Called on this thread before the loop, so no pipe is answered until it returns.
            if (running) running();
            service.run(stop);
            service.stop();
            print("Stopping Fwservice...\n");
            result = 0;
        }
    }
    {
        // The handle is withdrawn under the lock before it is closed, so request_stop cannot set a
        // closed event. Clearing the flag keeps this stop from ending a later run in the same
        // process.
        std::lock_guard l(g_stop_mutex);
        g_stop = nullptr;
        g_stop_asked = false;
    }
    CloseHandle(stop);
    // Closed last, so the instance name stays taken until the units and pipes are gone.
    CloseHandle(instance);
    return result;
}

}  // namespace linksvc
