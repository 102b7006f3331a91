// libwnpapi32.so: the kit's three calls over one connection to kdvxisim
// per process, with a receiver thread that completes asynchronous
// requests, copies other nodes' writes into the mapped areas and reports
// bus resets (wnpapi.h).
#include "wnpapi.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "kdsim/vxi_client.h"
#include "kdsim/vxi_wire.h"
#include "winhost/clock_wait.h"
#include "winhost/local_socket.h"
#include "winhost/service.h"
#include "winhost/synch.h"
#include "winhost/threads.h"

namespace {

using kdsim::VxiPush;
using kdsim::VxiReply;
using kdsim::VxiRequest;

constexpr DWORD kReplyMs = 10000;
// How often a lost service is looked for again.
constexpr DWORD kReviveMs = 200;

// The final status of a record whose caller may be looking at it from
// another thread: stored last (after the data and the response code) with
// release, so that a caller that loads it with acquire sees them whole.
// The record is the caller's again from then on (it may fill it for its
// next request at once): its event is read before, and set after.
void settle(uint8_t &status, uint8_t value) { std::atomic_ref<uint8_t>(status).store(value, std::memory_order_release); }
template <class Record>
void settle_and_set(Record *rec, uint8_t value) {
    HANDLE event = rec->event;
    settle(rec->status, value);
    SetEvent(event);
}
constexpr uint8_t kFaultNoReply = 255;
constexpr uint8_t kUnsupported = 240;
constexpr uint32_t kCommandArea = 0xE8000000;

struct Sync {
    bool done = false;
    VxiReply reply{};
    std::vector<uint8_t> data;
};

struct Async {
    PAPI_ASYNC_CMD *record;
    bool faulted;
    uint8_t status, rcode;
};

struct Mapping {
    uint32_t id;
    int adapter;
    uint32_t hi, lo, length;
    uint8_t *memory;
};

class Kit;
Kit &kit();

class Kit {
public:
    ~Kit() {
        end_reviver();
        int conn = -1;
        {
            std::lock_guard<std::mutex> lock(m_);
            conn = conn_;
        }
        if (conn >= 0) kdh_local_shutdown(conn);
        if (rx_.joinable()) rx_.join();
        if (dead_ >= 0) kdh_local_close(dead_);
    }

    // A synchronous request: the reply, or status 4 when the service
    // cannot be reached or does not answer in time.
    // A request that only gives something back (an unmap, a handle's
    // release) is not worth a service started again: with reconnect false
    // it fails while the connection is lost.
    bool call(VxiRequest req, const void *payload, uint32_t len, Sync &out, bool reconnect = true) {
        std::unique_lock<std::mutex> lock(m_);
        if (!reconnect && conn_ < 0) return false;
        if (!connect_locked(lock)) return false;
        exchange_locked(lock, req, payload, len, out);
        return true;
    }

    int send_async(PAPI_ASYNC_CMD *rec) {
        std::unique_lock<std::mutex> lock(m_);
        if (!connect_locked(lock)) return 2;
        rec->status = PS_PENDING;
        VxiRequest req{kdsim::VXI_OP_KIT_NOP, 0, next_tag_++, rec->adapter, 0, 0, 0, 0, 0};
        Async a{rec, false, 0, 0};
        if (fault_count_ && fault_status_ != kFaultNoReply) {
            --fault_count_;
            a = Async{rec, true, fault_status_, fault_rcode_};
        } else {
            req = VxiRequest{kdsim::VXI_OP_KIT_ASYNC, 0, req.tag, rec->adapter, static_cast<uint32_t>(rec->handle),
                             rec->address_high, rec->address_low, rec->length, rec->transaction};
            if (fault_count_ && fault_status_ == kFaultNoReply && rec->transaction == P_ASYNC_WRITE &&
                rec->address_low == kCommandArea) {
                --fault_count_;
                req.f |= kdsim::kVxiKitNoReply;
            }
        }
        if (a.faulted && a.status == PS_PENDING) {
            // Still "Pending" when the event comes, and at the next look.
            SetEvent(rec->event);
            return 1;
        }
        async_[req.tag] = a;
        const int conn = conn_;
        lock.unlock();
        const bool write = req.op == kdsim::VXI_OP_KIT_ASYNC && rec->transaction == P_ASYNC_WRITE;
        if (kdh_local_send2(conn, &req, sizeof req, write ? rec->data : nullptr, write ? rec->length : 0) !=
            ERROR_SUCCESS) {
            lock.lock();
            if (async_.erase(req.tag)) finish(rec, PS_ERROR, 0, nullptr, 0);
        }
        return 1;
    }

    void abort(PAPI_ABORT_CMD *rec) {
        std::lock_guard<std::mutex> lock(m_);
        rec->status = PS_ABORT_FAILED;
        for (auto it = async_.begin(); it != async_.end(); ++it)
            if (static_cast<void *>(it->second.record) == rec->request) {
                settle(it->second.record->status, PS_ABORTED);
                async_.erase(it);
                rec->status = PS_SUCCESS;
                return;
            }
        for (auto it = notifies_.begin(); it != notifies_.end(); ++it)
            if (static_cast<void *>(*it) == rec->request) {
                settle((*it)->status, PS_ABORTED);
                notifies_.erase(it);
                rec->status = PS_SUCCESS;
                return;
            }
        for (auto it = bus_waits_.begin(); it != bus_waits_.end(); ++it)
            if (static_cast<void *>(*it) == rec->request) {
                settle((*it)->status, PS_ABORTED);
                bus_waits_.erase(it);
                rec->status = PS_SUCCESS;
                return;
            }
    }

    int arm_bus_event(PAPI_BUS_EVENT *rec) {
        bool watch = false;
        {
            std::lock_guard<std::mutex> lock(m_);
            watch = watched_.insert(rec->adapter).second;
        }
        if (watch) {
            Sync s;
            if (!call({kdsim::VXI_OP_KIT_WATCH, 0, 0, rec->adapter, 0, 0, 0, 0, 0}, nullptr, 0, s)) {
                std::lock_guard<std::mutex> lock(m_);
                watched_.erase(rec->adapter);
                rec->status = PS_ERROR;
                return 2;
            }
        }
        std::lock_guard<std::mutex> lock(m_);
        rec->status = PS_PENDING;
        bus_waits_.push_back(rec);
        return 1;
    }

    void arm_notify(PAPI_NOTIFY *rec) {
        std::lock_guard<std::mutex> lock(m_);
        rec->status = find_locked(rec->adapter, rec->address_high, rec->address_low, rec->length) ? PS_PENDING
                                                                                                : PS_NOT_MAPPED;
        if (rec->status == PS_PENDING) notifies_.push_back(rec);
    }

    void map(PAPI_MAP_CFG *rec) {
        if (!rec->memory || !rec->length) {
            rec->status = PS_ILLEGAL_VALUE;
            return;
        }
        Sync s;
        if (!call({kdsim::VXI_OP_KIT_MAP, 0, 0, rec->adapter, rec->address_high, rec->address_low, rec->length, 0,
                   0},
                  nullptr, 0, s)) {
            rec->status = PS_ERROR;
            return;
        }
        rec->status = static_cast<uint8_t>(s.reply.status);
        if (rec->status != PS_SUCCESS) return;
        std::lock_guard<std::mutex> lock(m_);
        maps_.push_back({s.reply.value, rec->adapter, rec->address_high, rec->address_low, rec->length,
                         static_cast<uint8_t *>(rec->memory)});
    }

    void unmap(PAPI_MAP_CFG *rec) {
        {
            std::lock_guard<std::mutex> lock(m_);
            auto it = std::find_if(maps_.begin(), maps_.end(), [&](const Mapping &m) {
                return m.adapter == rec->adapter && m.hi == rec->address_high && m.lo == rec->address_low &&
                       m.length == rec->length;
            });
            if (it == maps_.end()) {
                rec->status = PS_NOT_MAPPED;
                return;
            }
            const Mapping gone = *it;
            maps_.erase(it);
            // Notifications armed on the area end with it.
            notifies_.erase(std::remove_if(notifies_.begin(), notifies_.end(),
                                           [&](PAPI_NOTIFY *n) {
                                               return n->adapter == gone.adapter && n->address_high == gone.hi &&
                                                      n->address_low >= gone.lo &&
                                                      n->address_low < gone.lo + gone.length;
                                           }),
                            notifies_.end());
        }
        Sync s;
        if (!call({kdsim::VXI_OP_KIT_UNMAP, 0, 0, rec->adapter, rec->address_high, rec->address_low, rec->length, 0,
                   0},
                  nullptr, 0, s, false)) {
            rec->status = PS_ERROR;
            return;
        }
        rec->status = static_cast<uint8_t>(s.reply.status);
    }

    void read_map(PAPI_MAP_CFG *rec) {
        std::lock_guard<std::mutex> lock(m_);
        const Mapping *m = find_locked(rec->adapter, rec->address_high, rec->address_low, rec->length);
        if (!m || !rec->memory) {
            rec->status = m ? PS_ILLEGAL_VALUE : PS_NOT_MAPPED;
            return;
        }
        std::memcpy(rec->memory, m->memory + (rec->address_low - m->lo), rec->length);
        rec->status = PS_SUCCESS;
    }

    bool fault(uint8_t status, uint8_t rcode, uint32_t count) {
        const bool known = status == PS_PENDING || status == PS_ERROR || status == PS_INVALID_HANDLE ||
                           status == PS_BUS_RESET || status == PS_NO_ACK || status == kFaultNoReply ||
                           (status == PS_SUCCESS && (rcode == 4 || rcode == 5 || rcode == 128));
        if (count && !known) return false;
        std::lock_guard<std::mutex> lock(m_);
        fault_status_ = status;
        fault_rcode_ = rcode;
        fault_count_ = count;
        return true;
    }

private:
    // One request on the connection and its reply (status 4 when none
    // comes in time); m_ is let go meanwhile.
    void exchange_locked(std::unique_lock<std::mutex> &lock, VxiRequest req, const void *payload, uint32_t len,
                         Sync &out) {
        req.tag = next_tag_++;
        sync_[req.tag] = &out;
        const int conn = conn_;
        lock.unlock();
        const bool sent = kdh_local_send2(conn, &req, sizeof req, payload, len) == ERROR_SUCCESS;
        lock.lock();
        if (sent) kdh::wait_ms(cv_, lock, kReplyMs, [&] { return out.done; });
        sync_.erase(req.tag);
        if (!out.done) out.reply.status = PS_ERROR;
    }

    // With start, a service that does not run is started (a caller's
    // request); without, only one that runs is reached.
    bool connect_locked(std::unique_lock<std::mutex> &lock, bool start = true) {
        // A new connection's areas are mapped again before it is used.
        kdh::wait_ms(cv_, lock, kReplyMs, [&] { return !remapping_; });
        if (conn_ >= 0) return true;
        if (rx_.joinable()) {
            // The last receiver has ended (its connection failed).
            std::thread old = std::move(rx_);
            lock.unlock();
            old.join();
            lock.lock();
            if (dead_ >= 0) kdh_local_close(dead_);
            dead_ = -1;
            if (conn_ >= 0) return true;
        }
        // Waits for a service it starts: never called with a request's
        // record in flight on this connection.
        conn_ = kdsim::vxi_connect(start);
        if (conn_ < 0) return false;
        DWORD state = 0;
        if (kdh_service_status(kdsim::kVxiSimService, &state, &server_pid_) != ERROR_SUCCESS) server_pid_ = 0;
        watched_.clear();
        rx_ = std::thread([this, conn = conn_] { receive(conn); });
        if (connected_before_) remap_locked(lock);
        connected_before_ = true;
        return true;
    }

    // The service is back on a new connection (the reviver's, or one a
    // caller's request made): to the waiters for a bus event that is a bus
    // reset (the unit left with the service and came
    // back); the buses are watched again first, so the next reset is seen
    // too.  Their callers renew their handles and configure the unit again.
    void unit_back_locked(std::unique_lock<std::mutex> &lock) {
        std::set<int> adapters;
        for (PAPI_BUS_EVENT *b : bus_waits_) adapters.insert(b->adapter);
        for (int adapter : adapters) {
            Sync s;
            exchange_locked(lock, {kdsim::VXI_OP_KIT_WATCH, 0, 0, static_cast<uint32_t>(adapter), 0, 0, 0, 0, 0},
                            nullptr, 0, s);
            if (s.reply.status == PS_SUCCESS) watched_.insert(adapter);
        }
        for (PAPI_BUS_EVENT *b : bus_waits_) {
            b->status = PS_SUCCESS;
            SetEvent(b->event);
        }
        bus_waits_.clear();
    }

    // Ends the looking for a lost service (the kit goes, or the process
    // ends) and waits for it, in the process that started it.
    void end_reviver() {
        std::thread reviver;
        {
            std::lock_guard<std::mutex> lock(m_);
            closing_ = true;
            if (reviver_pid_ == GetCurrentProcessId()) reviver = std::move(reviver_);
        }
        cv_.notify_all();
        if (reviver.joinable()) reviver.join();
    }

    // After a lost connection, while someone waits for a bus event: the
    // service is looked for every kReviveMs until it runs again, the waits
    // end or the kit goes.  A daemon that died (killed, crashed) is started
    // again from here: no caller's request may come to do it, since the
    // requests in flight when it went failed with it.  A service that was
    // stopped stays stopped until whoever stopped it starts it again.
    // Only a new daemon counts as back: the one that went may still be
    // ending (asked to stop) and take a connection meanwhile.
    void revive() {
        std::unique_lock<std::mutex> lock(m_);
        while (!closing_ && !bus_waits_.empty()) {
            const bool died = daemon_died();
            if (conn_ < 0 && (died || new_daemon_runs())) connect_locked(lock, died);
            if (conn_ >= 0 && server_pid_ != lost_pid_) {
                unit_back_locked(lock);
                break;
            }
            kdh::wait_ms(cv_, lock, kReviveMs, [&] { return closing_; });
        }
        reviving_ = false;
    }

    // The service's last daemon ended without being stopped (not yet while
    // a dying one still holds the service).
    static bool daemon_died() {
        DWORD pid = 0;
        return kdh_service_lost(kdsim::kVxiSimService, &pid) == ERROR_SUCCESS && pid != 0;
    }

    bool new_daemon_runs() const {
        DWORD state = 0, pid = 0;
        return kdh_service_status(kdsim::kVxiSimService, &state, &pid) == ERROR_SUCCESS && state == SERVICE_RUNNING &&
               pid != 0 && pid != lost_pid_;
    }

    // The service came back after its connection was lost (it was ended
    // and started again): the areas this process had mapped are mapped
    // there again, so that the unit's writes reach them.
    void remap_locked(std::unique_lock<std::mutex> &lock) {
        if (maps_.empty()) return;
        remapping_ = true;
        const std::vector<Mapping> old = maps_;
        for (const Mapping &m : old) {
            Sync s;
            exchange_locked(lock, {kdsim::VXI_OP_KIT_MAP, 0, 0, static_cast<uint32_t>(m.adapter), m.hi, m.lo, m.length, 0, 0}, nullptr, 0, s);
            for (Mapping &now : maps_)
                if (now.memory == m.memory && now.adapter == m.adapter && now.hi == m.hi && now.lo == m.lo)
                    now.id = s.reply.status == PS_SUCCESS ? s.reply.value : 0;
        }
        remapping_ = false;
        cv_.notify_all();
    }

    const Mapping *find_locked(int adapter, uint32_t hi, uint32_t lo, uint32_t length) {
        for (const Mapping &m : maps_)
            if (m.adapter == adapter && m.hi == hi && lo >= m.lo && uint64_t(lo) + length <= uint64_t(m.lo) + m.length)
                return &m;
        return nullptr;
    }

    // Writes the final status (response code and data first), then sets
    // the event: the order the callers rely on.
    void finish(PAPI_ASYNC_CMD *rec, uint8_t status, uint8_t rcode, const uint8_t *data, uint32_t n) {
        if (data && rec->data && rec->transaction == P_ASYNC_READ)
            std::memcpy(rec->data, data, std::min(n, rec->length));
        rec->response_code = rcode;
        settle_and_set(rec, status);
    }

    void host_write(const VxiPush &p, const uint8_t *data, uint32_t n) {
        for (const Mapping &m : maps_) {
            if (m.id != p.mapping_id) continue;
            if (p.offset > m.length || n > m.length - p.offset) return;
            // The owner reads its area whenever it likes (a node may write
            // at any moment): byte by byte through relaxed atomics.
            for (uint32_t i = 0; i < n; ++i)
                std::atomic_ref<uint8_t>(m.memory[p.offset + i]).store(data[i], std::memory_order_relaxed);
            const uint32_t lo = m.lo + p.offset;
            for (auto it = notifies_.begin(); it != notifies_.end();) {
                PAPI_NOTIFY *r = *it;
                const bool hit = r->adapter == m.adapter && r->address_high == m.hi && lo < r->address_low + r->length &&
                                 r->address_low < lo + n;
                if (!hit) {
                    ++it;
                    continue;
                }
                it = notifies_.erase(it);  // one setting per arming
                settle_and_set(r, PS_SUCCESS);
            }
            return;
        }
    }

    void receive(int conn) {
        std::vector<uint8_t> buf(sizeof(VxiReply) + kdsim::kVxiMaxBlock + 64);
        for (;;) {
            DWORD got = 0;
            LONG r = kdh_local_recv(conn, buf.data(), static_cast<DWORD>(buf.size()), INFINITE, &got);
            std::lock_guard<std::mutex> lock(m_);
            if (r != ERROR_SUCCESS || got < sizeof(uint32_t)) {
                // The service went: every request in flight fails.
                for (auto &[tag, a] : async_) finish(a.record, PS_ERROR, 0, nullptr, 0);
                async_.clear();
                for (auto &[tag, s] : sync_) {
                    s->reply.status = PS_ERROR;
                    s->done = true;
                }
                sync_.clear();
                cv_.notify_all();
                // Closed once this thread is joined, so no sender meets a
                // reused number.
                if (conn_ == conn) conn_ = -1;
                dead_ = conn;
                lost_pid_ = server_pid_;
                // Those waiting for a bus event learn when the unit is back.
                if (!closing_ && !bus_waits_.empty() && !reviving_) {
                    if (reviver_.joinable()) reviver_.join();  // it has ended
                    reviving_ = true;
                    reviver_pid_ = GetCurrentProcessId();
                    reviver_ = std::thread([this] { revive(); });
                    // Ended at the process's exit before the statics it
                    // uses (made before this point) go.
                    static std::once_flag at_exit;
                    std::call_once(at_exit, [] { std::atexit([] { kit().end_reviver(); }); });
                }
                return;
            }
            uint32_t type = 0;
            std::memcpy(&type, buf.data(), sizeof type);
            if (type == kdsim::VXI_MSG_REPLY && got >= sizeof(VxiReply)) {
                VxiReply reply;
                std::memcpy(&reply, buf.data(), sizeof reply);
                const uint8_t *data = buf.data() + sizeof reply;
                const uint32_t n = got - static_cast<uint32_t>(sizeof reply);
                if (auto s = sync_.find(reply.tag); s != sync_.end()) {
                    s->second->reply = reply;
                    s->second->data.assign(data, data + n);
                    s->second->done = true;
                    cv_.notify_all();
                } else if (auto a = async_.find(reply.tag); a != async_.end()) {
                    const Async done = a->second;
                    async_.erase(a);
                    if (done.faulted) finish(done.record, done.status, done.rcode, nullptr, 0);
                    else
                        finish(done.record, static_cast<uint8_t>(reply.status), static_cast<uint8_t>(reply.value),
                               data, n);
                }  // else: aborted meanwhile
            } else if (type == kdsim::VXI_MSG_HOST_WRITE && got >= sizeof(VxiPush)) {
                VxiPush p;
                std::memcpy(&p, buf.data(), sizeof p);
                host_write(p, buf.data() + sizeof p, std::min<uint32_t>(p.length, got - sizeof p));
            } else if (type == kdsim::VXI_MSG_BUS_RESET && got >= sizeof(VxiPush)) {
                VxiPush p;
                std::memcpy(&p, buf.data(), sizeof p);
                for (auto it = bus_waits_.begin(); it != bus_waits_.end();) {
                    if ((*it)->adapter != p.mapping_id) {
                        ++it;
                        continue;
                    }
                    settle_and_set(*it, PS_SUCCESS);
                    it = bus_waits_.erase(it);
                }
            }
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    int conn_ = -1, dead_ = -1;
    std::thread rx_;
    uint32_t next_tag_ = 1;
    std::map<uint32_t, Sync *> sync_;
    std::map<uint32_t, Async> async_;
    std::vector<Mapping> maps_;
    std::vector<PAPI_NOTIFY *> notifies_;
    std::vector<PAPI_BUS_EVENT *> bus_waits_;
    std::set<int> watched_;
    bool remapping_ = false;
    bool connected_before_ = false;
    bool closing_ = false;
    bool reviving_ = false;
    std::thread reviver_;
    DWORD reviver_pid_ = 0;
    DWORD server_pid_ = 0, lost_pid_ = 0;  // the service's daemon: connected to, and the one lost
    uint8_t fault_status_ = 0, fault_rcode_ = 0;
    uint32_t fault_count_ = 0;
};

Kit &kit() {
    static Kit k;
    return k;
}

// A synchronous request whose reply status is the record's status.
int simple(PAPI_HEAD *head, VxiRequest req, Sync &s, bool reconnect = true) {
    if (!kit().call(req, nullptr, 0, s, reconnect)) {
        head->status = PS_ERROR;
        return 2;
    }
    head->status = static_cast<uint8_t>(s.reply.status);
    return 1;
}

}  // namespace

extern "C" int GetPAPISupportInfo(uint32_t *info) {
    if (!info) return 0;
    Sync s;
    if (!kit().call({kdsim::VXI_OP_KIT_INFO, 0, 0, 0, 0, 0, 0, 0, 0}, nullptr, 0, s) || s.reply.status != PS_SUCCESS)
        return 2;
    *info = s.reply.value & 0xFF;
    return 1;
}

extern "C" int SendPAPICommand(void *record) {
    if (!record) return 0;
    auto *head = static_cast<PAPI_HEAD *>(record);
    Sync s;
    switch (head->operation) {
    case P_GET_HA_INFO: {
        auto *r = static_cast<PAPI_HA_INFO *>(record);
        int rc = simple(head, {kdsim::VXI_OP_KIT_HA_INFO, 0, 0, r->adapter, 0, 0, 0, 0, 0}, s);
        r->node_count = static_cast<uint16_t>(s.reply.value);
        return rc;
    }
    case P_GET_DEV_INFO: {
        auto *r = static_cast<PAPI_DEV_INFO *>(record);
        int rc = simple(head, {kdsim::VXI_OP_KIT_DEV_INFO, 0, 0, r->adapter, r->node_index, 0, 0, 0, 0}, s);
        if (r->status == PS_SUCCESS && s.data.size() == sizeof r->config_rom + sizeof r->unique_id) {
            std::memcpy(r->config_rom, s.data.data(), sizeof r->config_rom);
            std::memcpy(r->unique_id, s.data.data() + sizeof r->config_rom, sizeof r->unique_id);
        }
        return rc;
    }
    case P_EXEC_ASYNC_CMD: {
        auto *r = static_cast<PAPI_ASYNC_CMD *>(record);
        if (!r->event || (!r->data && r->length) || r->length > kdsim::kVxiMaxBlock) {
            r->status = PS_ILLEGAL_VALUE;
            return 1;
        }
        return kit().send_async(r);
    }
    case P_ABORT_1394_CMD: kit().abort(static_cast<PAPI_ABORT_CMD *>(record)); return 1;
    case P_GET_BUS_EVENT: {
        auto *r = static_cast<PAPI_BUS_EVENT *>(record);
        if (!r->event) {
            r->status = PS_ILLEGAL_VALUE;
            return 1;
        }
        return kit().arm_bus_event(r);
    }
    case P_NOTIFY_ON_ACCESS: {
        auto *r = static_cast<PAPI_NOTIFY *>(record);
        if (!r->event) {
            r->status = PS_ILLEGAL_VALUE;
            return 1;
        }
        kit().arm_notify(r);
        return 1;
    }
    default: head->status = kUnsupported; return 1;
    }
}

extern "C" int BusConfig(void *record) {
    if (!record) return 0;
    auto *head = static_cast<PAPI_HEAD *>(record);
    Sync s;
    switch (head->operation) {
    case P_GET_HANDLE: {
        auto *r = static_cast<PAPI_HANDLE_CFG *>(record);
        int rc = simple(head, {kdsim::VXI_OP_KIT_GET_HANDLE, 0, 0, r->adapter, r->node_id_high, r->node_id_low, 0, 0, 0},
                        s);
        if (r->status == PS_SUCCESS) r->handle = s.reply.value;
        return rc;
    }
    case P_RELEASE_HANDLE: {
        auto *r = static_cast<PAPI_HANDLE_CFG *>(record);
        return simple(head, {kdsim::VXI_OP_KIT_RELEASE, 0, 0, r->adapter, static_cast<uint32_t>(r->handle), 0, 0, 0, 0},
                      s, false);
    }
    case P_1394_BUS_RESET:
        return simple(head, {kdsim::VXI_OP_KIT_BUS_RESET, 0, 0, head->adapter, 0, 0, 0, 0, 0}, s);
    case P_MAP_1394_ADDRESS: kit().map(static_cast<PAPI_MAP_CFG *>(record)); return 1;
    case P_UNMAP_1394_ADDRESS: kit().unmap(static_cast<PAPI_MAP_CFG *>(record)); return 1;
    case P_READ_MAP_CONTENTS: kit().read_map(static_cast<PAPI_MAP_CFG *>(record)); return 1;
    default: head->status = kUnsupported; return 1;
    }
}

extern "C" int kdsim_papi_fault(uint8_t status, uint8_t response_code, uint32_t count) {
    return kit().fault(status, response_code, count) ? 1 : 0;
}
