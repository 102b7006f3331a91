// The service's start, its main loop over the three pipes and the
// forwarding of its sessions' interrupts.
#include <atomic>
#include <cstring>

#include "link_service.h"

namespace linksvc {
namespace {

// The running service, for TOVL's handlers.
std::atomic<LinkService *> g_service{nullptr};

constexpr const char *kLinkCard = "fwlink32";
constexpr size_t kLinkCardMatch = 6;  // the card names of the link driver agree in their first 6 characters
constexpr unsigned kPruneEvery = 11;  // state messages

void unit_not_found(int32_t logical_unit) {
    print("Logical Unit %d not found in list...\n\n", static_cast<int>(logical_unit));
}

}  // namespace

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
    for (auto &p : pipes) {
        *p.pipe = CreateNamedPipeM(p.name);
        if (!*p.pipe) {
            print("Unable to create named pipe %s, GetLastError = %d\n", p.name, static_cast<int>(GetLastError()));
            return false;
        }
    }
    g_service = this;
    int *list = nullptr;
    if (igetlulist(&list) != 0 || !list) return true;
    std::vector<int> lus;
    for (int *lu = list; *lu != -1; ++lu) lus.push_back(*lu);  // TOVL's list, copied before other calls
    for (int lu : lus) {
        vorba_info info{};
        if (igetluinfo(lu, &info) != 0 || std::strncmp(info.cardname, kLinkCard, kLinkCardMatch) != 0) continue;
        auto unit = std::make_unique<T5291>();
        if (!unit->start(info)) continue;
        std::lock_guard l(units_mutex_);
        units_.push_back(std::move(unit));
    }
    return true;
}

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
    if (++state_messages_ % kPruneEvery == 0) {
        std::lock_guard l(units_mutex_);
        for (auto &u : units_) u->prune();
    }
    const linksvc_status_reply ok = 0;
    WriteNamedPipeM(state_, &ok, sizeof ok);
}

void LinkService::serve_occurred() {
    linksvc_occurred_msg msg;
    if (!ReadNamedPipeM(occurred_, &msg, sizeof msg)) return;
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
    if (T5291 *u = find_unit(static_cast<int32_t>(req.logical_unit))) {
        reply = u->fetch(req.pid);
    } else {
        unit_not_found(static_cast<int32_t>(req.logical_unit));
        reply.status = LINKSVC_DATA_NO_UNIT;
    }
    WriteNamedPipeM(data_, &reply, sizeof reply);
}

void LinkService::on_srq(INST id) {
    if (T5291 *u = unit_of_session(id)) u->queue(1, 0, 0);
}

void LinkService::on_intr(INST id, int32_t reason, int32_t value) {
    if (reason == LINKSVC_REASON_BUS_RESET) {
        std::lock_guard l(units_mutex_);
        for (auto &u : units_) u->request_check();
        return;
    }
    if (T5291 *u = unit_of_session(id)) u->queue(0, reason, value);
}

int run_link_service(HANDLE stop_event) {
    LinkService service;
    if (!service.start()) return 1;
    service.run(stop_event);
    service.stop();
    print("Stopping Fwservice...\n");
    return 0;
}

}  // namespace linksvc
