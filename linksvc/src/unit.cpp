// A unit of the service: one link interface, its shared block, its
// clients and the service's own session on it.
#include <cstring>

#include "link_service.h"
#include "winhost/filemap.h"
#include "winhost/paths.h"
#include "winhost/process.h"
#include "winhost/threads.h"

namespace linksvc {
namespace {

constexpr uint32_t kSessionTimeoutMs = 20000;
constexpr int32_t kSetupInterrupts = 0x70006;  // the 33 enable words
constexpr int32_t kBnoStatus = 0x10018;        // the unit's normal-operation flag
constexpr int kBnoRetries = 10;

}  // namespace

// The stop is bounded as a whole: the session's close ends a call of a
// check in progress (the driver's abort, or its close), and the check asks
// nothing more once quit_ is set.  The close returns once no handler of
// the session runs.
T5291::~T5291() {
    if (quit_) SetEvent(quit_);
    if (session_) iclose(session_);
    if (config_thread_.joinable()) config_thread_.join();
    if (servants_) UnmapViewOfFile(servants_);
    for (HANDLE h : {block_, check_event_, quit_})
        if (h) CloseHandle(h);
}

bool T5291::start(const vorba_info &info) {
    info_ = info;
    // The name comes from the store: a plain file name, as every object
    // name made from it.
    char name[128];
    if (kdh_is_plain_file_name(info_.synname) && linksvc_unit_block_name(info_.synname, name, sizeof name) >= 0)
        block_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, LINKSVC_UNIT_BLOCK_SIZE, name);
    if (block_)
        servants_ = static_cast<linksvc_servant *>(
            MapViewOfFile(block_, FILE_MAP_ALL_ACCESS, 0, 0, LINKSVC_UNIT_BLOCK_SIZE));
    if (!servants_) {
        print("Couldn't create shared memory block for %s\n", info_.synname);
        return false;
    }
    // The service is the unit's first client: no SRQ, bus resets only.
    auto own = std::make_unique<App>(info_.logical_unit, GetCurrentProcessId());
    own->own = true;
    own->enable[LINKSVC_REASON_BUS_RESET] = 1;
    clients_.push_front(std::move(own));

    const std::string address = std::string(info_.synname) + "[FWSERVICE]";
    session_ = iopen(address.c_str());
    if (!session_) {
        print("Couldn't open TOVL session to '%s', error %d\n", address.c_str(), igeterrno());
        return false;
    }
    itimeout(session_, kSessionTimeoutMs);
    if (int err = ionintr(session_, intr_handler)) {
        print("ionintr failed, error %d\n", err);
        return false;
    }
    // Without bus resets the unit is still served.
    if (int err = isetintr(session_, LINKSVC_REASON_BUS_RESET, 1)) {
        if (err == I_ERR_NOINTF)
            print("isetintr failed, error %d (interface = %s not found).\n"
                  "Re-run Portwright and/or make sure the card cage is ON and the 1394 cables\n"
                  "are plugged in.\n",
                  err, info_.synname);
        else
            print("isetintr failed, error %d\n", err);
    }
    quit_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    check_event_ = CreateEventA(nullptr, FALSE, TRUE, nullptr);  // set: the first check
    if (!quit_ || !check_event_) {
        print("Couldn't start the configuration thread for %s\n", info_.synname);
        return false;
    }
    config_thread_ = std::thread([this] { config_loop(); });
    return true;
}

App *T5291::find_client(uint32_t pid) {
    for (auto &c : clients_)
        if (c->pid == pid) return c.get();
    return nullptr;
}

void T5291::queue(uint8_t was_srq, int32_t reason, int32_t secval) {
    std::lock_guard l(clients_mutex_);
    const uint64_t serial = ++serial_;
    for (auto &c : clients_) {
        if (c->own || !c->accepts(was_srq, reason, secval)) continue;
        if (c->queue.size() >= kQueueMax) {
            c->queue.pop_front();
            if (!c->overflowed)
                print("Interrupt queue of process %u on logical unit %d is full: its oldest records are dropped\n",
                      static_cast<unsigned>(c->pid), static_cast<int>(info_.logical_unit));
            c->overflowed = true;
        }
        c->queue.push_back({info_.logical_unit, was_srq, reason, secval, serial});
        if (c->event) SetEvent(c->event);
    }
}

void T5291::take_state(const linksvc_state_msg &msg) {
    {
        std::lock_guard l(clients_mutex_);
        App *c = find_client(msg.pid);
        if (c && msg.reset) c->queue.clear();
        if (!c) {
            clients_.push_front(std::make_unique<App>(info_.logical_unit, msg.pid));
            c = clients_.front().get();
        }
        c->srq = msg.srq;
        std::memcpy(c->enable, msg.enable, sizeof c->enable);
    }
    apply_union();
}

// The OR of every client's wishes, applied to the service's session
// outside the clients' lock: ionsrq waits for a running handler, which may
// be waiting for that lock.
void T5291::apply_union() {
    uint32_t words[LINKSVC_REASONS] = {};
    bool srq = false;
    {
        std::lock_guard l(clients_mutex_);
        for (auto &c : clients_) {
            srq = srq || c->srq;
            for (int i = 0; i < LINKSVC_REASONS; ++i) words[i] |= c->enable[i];
        }
    }
    ionsrq(session_, srq ? srq_handler : nullptr);
    if (int err = icmd(session_, kSetupInterrupts, sizeof words, 4, words))
        print("Error %d '%s' setting up interrupts (id = %d)!\n", err, igeterrstr(err), session_);
}

linksvc_data_reply T5291::fetch(uint32_t pid, uint64_t *serial) {
    linksvc_data_reply r{};
    {
        std::lock_guard l(clients_mutex_);
        App *c = find_client(pid);
        if (c && c->queue.empty()) r.status = LINKSVC_DATA_NONE;
        if (c && !c->queue.empty()) {
            const PendingIntr &p = c->queue.front();
            r.status = LINKSVC_DATA_RECORD;
            r.was_srq = p.was_srq;
            r.reason = p.reason;
            r.secval = p.secval;
            *serial = p.serial;
        }
        if (c) return r;
    }
    print("There is no process %d in this logical unit %d\n", static_cast<int>(pid), info_.logical_unit);
    r.status = LINKSVC_DATA_NO_CLIENT;
    return r;
}

void T5291::taken(uint32_t pid, uint64_t serial) {
    std::lock_guard l(clients_mutex_);
    App *c = find_client(pid);
    // The record may have been dropped meanwhile by a full queue.
    if (!c || c->queue.empty() || c->queue.front().serial != serial) return;
    c->queue.pop_front();
    // The client reset its event before it asked: set it again while
    // records remain, so none is stranded.
    if (!c->queue.empty() && c->event) SetEvent(c->event);
}

void T5291::prune() {
    std::lock_guard l(clients_mutex_);
    clients_.remove_if([](const std::unique_ptr<App> &c) { return !kdh_process_alive(c->pid); });
}

void T5291::request_check() {
    if (check_event_) SetEvent(check_event_);
}

void T5291::config_loop() {
    const HANDLE waits[] = {quit_, check_event_};
    while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) check();
}

bool T5291::quitting() const { return WaitForSingleObject(quit_, 0) != WAIT_TIMEOUT; }

void T5291::check() {
    std::lock_guard l(check_mutex_);
    int32_t bno = 0;
    int err = 0;
    for (int attempt = 0; attempt <= kBnoRetries; ++attempt) {
        if (quitting()) return;
        if ((err = icmd(session_, kBnoStatus, sizeof bno, 4, &bno)) == 0) break;
    }
    if (quitting()) return;
    if (err) {
        print("Error %d '%s' detecting BNO status of the hardware (id = %d)!\n", err, igeterrstr(err), session_);
        return;
    }
    const bool normal = __atomic_load_n(&servants_[0].state, __ATOMIC_RELAXED) == LINKSVC_STATE_NORMAL;
    switch (check_action(normal, bno == 1)) {
    case CheckAction::Nothing: return;
    case CheckAction::DeviceClear:
        // The system reset comes back as reason 17; a check meanwhile that
        // finds the same state waits for the resource manager's run
        // rather than resetting the system again and again.
        if (cleared_) return;
        cleared_ = true;
        idevclr(session_);
        return;
    case CheckAction::RunResourceManager: break;
    }
    if (normal)
        for (int la = 0; la < LINKSVC_SERVANTS; ++la) servants_[la] = {LINKSVC_STATE_UNCONFIGURED, 0, 0, {}};
    queue(0, LINKSVC_REASON_BUS_RESET, 0);
    run_rsrc_mgr();
    cleared_ = false;
}

}  // namespace linksvc
