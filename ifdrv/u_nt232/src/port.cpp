// Port object life: shared block, named mutexes, attaching the device,
// first-open configuration, and the comm-event and dispatcher threads.
#include "port.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "host.h"
#include "ierrno.h"
#include "rsport_codes.h"
#include "driver_state.h"
#include "winhost/clock_wait.h"

namespace rsport {
namespace {

constexpr const char *SHARED_BLOCK_NAME = "RSPORT32 port records";

// The block lives as long as the process has the library loaded.
port_record *shared_records() {
    static std::once_flag once;
    static port_record *records = nullptr;
    std::call_once(once, [] {
        HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, SHARED_BLOCK_SIZE,
                                      SHARED_BLOCK_NAME);
        if (!h) return;
        records = static_cast<port_record *>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    });
    return records;
}

HANDLE port_mutex(const char *word, int number) {
    char name[64];
    std::snprintf(name, sizeof name, "TOVL mutex %s %05hu", word, static_cast<unsigned short>(number));
    return CreateMutexA(nullptr, FALSE, name);
}

void close_handle(HANDLE &h) {
    if (h) CloseHandle(h);
    h = nullptr;
}

}  // namespace

Port::Port(int number) : number_(number) {}

Port::~Port() {
    close_handle(handle_mutex_);
    close_handle(lock_mutex_);
    close_handle(port_mutex_);
    close_handle(event_mutex_);
}

int Port::create(int number, int32_t handshake_mode, int32_t srq_mask, std::shared_ptr<Port> &out) {
    port_record *records = shared_records();
    if (!records) return I_ERR_OS;
    std::shared_ptr<Port> p(new Port(number));
    p->rec_ = &records[number - 1];
    p->handle_mutex_ = port_mutex("Handle", number);
    p->lock_mutex_ = port_mutex("Lock", number);
    p->port_mutex_ = port_mutex("Port", number);
    p->event_mutex_ = port_mutex("Event", number);
    int err = p->attach(handshake_mode);
    if (err) return err;
    bool first = p->first_opener_;
    p->mode_ = first ? PAUSE : RUN;
    p->take_baseline();
    try {
        // Each thread holds the object alive until it has ended.
        p->comm_ = std::thread([p] {
            p->comm_thread();
            p->thread_ended(p->comm_done_);
        });
        p->dispatcher_ = std::thread([p] {
            p->dispatcher_thread();
            p->thread_ended(p->dispatcher_done_);
        });
    } catch (...) {
        put_msg("RSPORT32: Error creating interrupt threads.");
        p->destroy();
        return I_ERR_OS;
    }
    if (first) {
        if (p->take_port(vorba_deadline(tick(), FIRST_RESET_BOUND)) != 0) {
            p->destroy();
            return I_ERR_OS;
        }
        p->reset();
        p->release_port();
    }
    p->rec_->srq_mask = srq_mask;
    out = std::move(p);
    return 0;
}

// Under the Handle mutex: clears holder entries of processes that ended
// without closing, so that they never keep the port from being opened
// afresh, then opens the device (first opener) or a handle of its own on
// the device the holders use.
int Port::attach(int32_t handshake_mode) {
    if (!take_mutex(handle_mutex_, HANDLE_MUTEX_BOUND)) return I_ERR_OS;
    port_record &r = *rec_;
    int live = 0;
    for (auto &h : r.holders) {
        if (h.pid != 0 && !process_alive(h.pid)) h = {0, 0};
        if (h.pid != 0) ++live;
    }
    r.open_count = live;
    int err = 0;
    bool first = r.open_count == 0;
    if (first) {
        err = open_device(number_, true, dev_);
    } else if (r.open_count > MAX_HOLDERS - 1) {
        err = I_ERR_NORSRC;
    } else if (open_device(number_, false, dev_) != 0) {
        err = I_ERR_OS;  // the holders' device cannot be reached from here
    }
    if (!err) {
        for (auto &h : r.holders)
            if (h.pid == 0) {
                h = {process_id(), dev_->handle()};
                break;
            }
        ++r.open_count;
        if (first) configure(handshake_mode);
    }
    ReleaseMutex(handle_mutex_);
    first_opener_ = first && !err;
    attached_ = !err;
    if (err) dev_.reset();
    return err;
}

void Port::detach() {
    if (!attached_) return;
    attached_ = false;
    bool taken = take_mutex(handle_mutex_, HANDLE_MUTEX_BOUND);
    // Without the mutex the entry is still ours to clear: no other process
    // writes an entry holding this process's id.
    for (auto &h : rec_->holders)
        if (h.pid == process_id()) {
            h = {0, 0};
            if (rec_->open_count > 0) --rec_->open_count;
            break;
        }
    if (taken) ReleaseMutex(handle_mutex_);
    dev_->release();
}

void Port::configure(int32_t handshake_mode) {
    char key[16], text[30] = {};
    std::snprintf(key, sizeof key, "COM%d:", number_);
    GetProfileStringA("ports", key, DEFAULT_PORT_SETTINGS, text, sizeof text);
    port_record &r = *rec_;
    r.settings = first_open_settings(text);
    r.ctrl_lines = I_SERIAL_DTR | I_SERIAL_RTS;
    r.inbuf_size = 1024;
    r.ctrl12 = 0;
    r.dav_state = 0;
    r.read_end = DEFAULT_READ_END;
    r.write_end = DEFAULT_WRITE_END;
    r.device_lock = {0, 0, 0};
    r.intf_lock = {0, 0, 0};
    r.flow_mode = FLOW_NONE;
    if (!dev_->apply(r.settings)) {
        r.settings = first_open_settings(DEFAULT_PORT_SETTINGS);
        dev_->apply(r.settings);
    }
    int32_t flow = flow_mode_of_text(text, handshake_mode);
    if (flow != FLOW_NONE) set_param(I_SERIAL_FLOW_CTRL, flow);
}

int Port::take_port(uint32_t deadline) {
    uint32_t left = vorba_time_left(tick(), deadline);
    return take_mutex(port_mutex_, left == UINT32_MAX ? INFINITE : left) ? 0 : I_ERR_TIMEOUT;
}

void Port::release_port() { ReleaseMutex(port_mutex_); }

bool Port::take_lock_mutex() { return take_mutex(lock_mutex_, LOCK_MUTEX_BOUND); }
void Port::release_lock_mutex() { ReleaseMutex(lock_mutex_); }

void Port::set_watch(uint32_t mask) {
    std::lock_guard<std::mutex> g(m_);
    watch_ = mask;
    cv_.notify_all();
}

void Port::thread_ended(bool &done) {
    std::lock_guard<std::mutex> g(m_);
    done = true;
    cv_.notify_all();
}

// Joins a thread that ends within THREAD_END_BOUND, else lets it go.
void Port::end_thread(std::thread &t, bool &done) {
    if (!t.joinable()) return;
    bool ended;
    if (t.get_id() == std::this_thread::get_id()) {
        ended = false;  // a handler closed the port; the thread ends after it returns
    } else {
        std::unique_lock<std::mutex> g(m_);
        ended = kdh::wait_ms(cv_, g, THREAD_END_BOUND, [&] { return done; });
    }
    if (ended) t.join();
    else t.detach();
}

bool Port::gone() {
    std::lock_guard<std::mutex> g(m_);
    return mode_ == STOP;
}

void Port::destroy() {
    {
        std::lock_guard<std::mutex> g(m_);
        mode_ = STOP;
        watch_ = 0;
        cv_.notify_all();
    }
    end_thread(comm_, comm_done_);
    queue_.stop();
    end_thread(dispatcher_, dispatcher_done_);
    detach();
}

void Port::take_baseline() {
    base_counters_ = dev_->counters();
    err_seen_ = base_counters_;  // errors from before are not this object's to report
    base_levels_ = dev_->modem();
}

void Port::comm_thread() {
    DeviceCounters seen;
    uint32_t levels;
    {
        std::lock_guard<std::mutex> g(m_);
        if (mode_ == RUN) watch_ = WATCH_ALL;
        seen = base_counters_;
        levels = base_levels_;
    }
    for (;;) {
        uint32_t watch;
        {
            std::unique_lock<std::mutex> g(m_);
            if (mode_ == STOP) return;
            if (mode_ == PAUSE) {
                paused_ = true;
                cv_.notify_all();
                cv_.wait(g, [&] { return mode_ != PAUSE; });
                paused_ = false;
                seen = base_counters_;
                levels = base_levels_;
                continue;
            }
            watch = watch_;
        }
        DeviceCounters now = dev_->counters();
        uint32_t lv = dev_->modem();
        uint32_t changed = (lv ^ levels) & (MSL_DCD | MSL_DSR | MSL_CTS);
        if (now.dcd != seen.dcd) changed |= MSL_DCD;
        if (now.dsr != seen.dsr) changed |= MSL_DSR;
        if (now.cts != seen.cts) changed |= MSL_CTS;
        if (now.rng != seen.rng || ((levels & MSL_RI) && !(lv & MSL_RI))) changed |= MSL_RI;
        uint32_t watched = 0;
        if (watch & CE_CTS) watched |= MSL_CTS;
        if (watch & CE_DSR) watched |= MSL_DSR;
        if (watch & CE_RLSD) watched |= MSL_DCD;
        if (watch & CE_RING) watched |= MSL_RI;
        if (changed & watched) modem_changed(changed & watched);
        if (now.brk != seen.brk && (watch & CE_BREAK)) post(EV_BREAK, -1);
        seen = now;
        levels = lv;

        // Any byte waiting while received characters are watched counts:
        // watching stops once data is announced or a read begins, so a
        // queue that a read emptied and that fills again is seen afresh.
        size_t in = dev_->in_queue();
        if ((watch & CE_RXCHAR) && in > 0) dav(DAV_RXCHAR);
        // Waiting for data only while none is queued keeps bytes that
        // nobody reads yet from waking the thread again and again.
        if (!dev_->wait(20, seen, (watch & CE_RXCHAR) && in == 0)) {
            // A failed device (the far end hung up) answers at once; pause
            // rather than spin, but wake for a stop or a pause.
            std::unique_lock<std::mutex> g(m_);
            kdh::wait_ms(cv_, g, FAILURE_PAUSE, [&] { return mode_ != RUN; });
        }
    }
}

void Port::modem_changed(uint32_t changed) {
    uint32_t levels = dev_->modem();
    if (take_mutex(event_mutex_, EVENT_MUTEX_BOUND)) {
        uint32_t bits = CHG_ANY;
        if (changed & MSL_DCD) bits |= CHG_DCD;
        if (changed & MSL_DSR) bits |= CHG_DSR;
        if (changed & MSL_RI) bits |= CHG_RI;
        rec_->modem_changes |= static_cast<int32_t>(bits);
        ReleaseMutex(event_mutex_);
    }
    if (changed & MSL_DCD) post((levels & MSL_DCD) ? EV_DCD_ON : EV_DCD_OFF, -1);
    if (changed & static_cast<uint32_t>(rec_->srq_mask)) post(EV_SRQ, -1);
    post(EV_MODEM, static_cast<int32_t>(changed));
}

void Port::dispatcher_thread() {
    for (;;) {
        PortEvent e = queue_.take();
        if (e.reason == STOP_MARKER) return;
        deliver_event(number_, e);
    }
}

void Port::dav(DavInput input) {
    if (!take_mutex(event_mutex_, EVENT_MUTEX_BOUND)) return;
    DavStep s = dav_step(rec_->dav_state, input);
    rec_->dav_state = s.next;
    ReleaseMutex(event_mutex_);
    switch (s.action) {
    case DAV_WATCH: set_watch(WATCH_ALL); break;
    case DAV_UNWATCH: set_watch(WATCH_LINES); break;
    case DAV_ANNOUNCE:
        set_watch(WATCH_LINES);
        post(EV_DATA, -1);
        break;
    default: break;
    }
}

}  // namespace rsport
