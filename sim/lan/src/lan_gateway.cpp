/*
 * Serves LAN_CORE and LAN_ASYNC calls as a simulated gateway whose instruments are Instrument488
 * engines. dispatch checks program and version, applies the test knobs, then decodes, records and
 * handles the call. A connect makes a numbered link, and later calls look that number up to reach
 * the device state, which links to one device share. A write queues the engine's answer and wakes
 * a waiting read through cv, which unlock, abort and disconnect also signal. The lock m guards
 * devices, links and the log; callbacks are gathered under it and sent once it is released.
 */
#include "kdsim/lan_gateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <rpc/pmap_clnt.h>
#include <rpc/pmap_prot.h>
#include <rpc/rpc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "callback_client.h"
#include "kdsim/call_ring.h"
#include "kdsim/port_mapper.h"
#include "l_core.h"
#include "rpc_server.h"
#include "rpc_wire.h"
#include "sim_device.h"
#include "winhost/clock_wait.h"
#include "winhost/process.h"
#include "winhost/synch.h"
#include "winhost/wintime.h"

namespace kdsim {

using namespace lanwire;

namespace {

constexpr int32_t kNoSuchDevice = 3, kBadParameter = 5, kNotSupported = 8, kLocked = 11, kNotLocked = 12, kTimeout = 15,
                  kAborted = 23;

// intftype is 1 for devices made by add_gpib and 9 for those made by add_lan_device; sesstype is 1
// for an interface and 2 for an instrument. An address of -1 means none.
struct DeviceState : SimDevice {
    int32_t intftype = 0, sesstype = 0, primary = -1, secondary = -1, lu = 0;
};

// Kept by link id in Impl::links. The lock is not stored here: the device holds the owner's link
// id in lock_lid, so dropping a link must also clear that.
struct Link {
    DeviceState *device = nullptr;  // null for an interface SRQ connection
    bool abort = false;
    // Holds the descriptor number cast to a pointer. It is only compared, to tell which links
    // share a connection, and must not be dereferenced.
    const void *client = nullptr;  // the connection the link was made on
    // Service requests and interrupts are switched separately, each with its own target below, so
    // enabling one leaves the other as it was.
    bool srq_on = false, intr_on = false;
    CallbackTarget srq, intr;
};

constexpr uint32_t kSrqProc = 30, kIntrProc = 31;

// A callback to send once the server's lock is given back.
struct PendingCallback {
    // A copy, not a reference to the link, because the link may be gone by the time the callback
    // is sent.
    CallbackTarget target;
    bool interrupt;
    int32_t reason, value;
};

std::unique_ptr<DeviceState> device(const std::string &name, int32_t intftype, int32_t sesstype, int32_t primary,
                                    int32_t lu, std::unique_ptr<Instrument488> engine) {
    auto d = std::make_unique<DeviceState>();
    d->name = name;
    d->engine = std::move(engine);
    d->intftype = intftype;
    d->sesstype = sesstype;
    d->primary = primary;
    d->lu = lu;
    return d;
}

// The table starts at procedure 10, so 22 picks names[12], "lan_docmd". kAbort lies outside that
// range and is tested first.
const char *proc_name(uint32_t proc) {
    static const char *const names[] = {"lan_connect", "lan_write",      "lan_read",         "lan_readstb",
                                        "lan_trigger", "lan_clear",      "lan_remote",       "lan_local",
                                        "lan_lock",    "lan_unlock",     "lan_set_callback", "lan_set_intr_cond",
                                        "lan_docmd",   "lan_disconnect"};
    if (proc == LanGateway::kAbort) return "lan_abort";
    return proc >= 10 && proc <= 23 ? names[proc - 10] : "unknown";
}

}  // namespace

// Connection threads share this state. Everything that is neither atomic nor fixed at start is
// touched under m; the knobs are atomics so that handlers can read them without it.
struct LanGateway::Impl : RpcServer {
    std::map<std::string, std::unique_ptr<DeviceState>> devices;
    std::map<int32_t, Link> links;
    // Starts at 1 because a lock_lid of 0 means that nobody holds the device's lock.
    int32_t next_lid = 1;
    CallRing<Call> log;
    FILE *log_out = nullptr;

    std::atomic<uint32_t> max_recv{4096};
    // Zero switches each of these off. For those that hold a procedure number this works because
    // dispatch answers procedure 0 before it compares any of them.
    std::atomic<uint32_t> oversize{0}, unavailable{0}, drop{0}, garbage{0}, deny{0}, silent{0}, slow_ms{0};
    std::atomic<bool> take_nothing{false};
    // For short_docmd, -1 means no cap, since 0 is a real cap that empties the reply; for the two
    // error knobs 0 means normal handling.
    std::atomic<int32_t> short_docmd{-1}, lock_error{0}, unlock_error{0};
    std::atomic<int32_t> handle_bytes{-1};
    std::atomic<bool> wrong_handle{false}, twice{false};
    std::atomic<uint32_t> callback_from{0};
    CallbackTarget last_target;  // guarded by m

    bool dispatch(int fd, const std::vector<uint8_t> &rec, const CallHeader &h, bool async) override;
    void record(uint32_t proc, int32_t lid, uint32_t size, int32_t flags, int32_t cmd);

    bool do_connect(int fd, const CallHeader &h, const std::vector<uint8_t> &rec);
    bool do_write(int fd, const CallHeader &h, const std::vector<uint8_t> &rec);
    bool do_read(int fd, const CallHeader &h, const std::vector<uint8_t> &rec);
    bool do_docmd(int fd, const CallHeader &h, const std::vector<uint8_t> &rec);
    int32_t do_generic(uint32_t proc, const lan_generic_parms &p, uint8_t *stb);
    int32_t do_lock(const lan_lock_parms &p);
    int32_t do_unlock(int32_t lid);
    // Under m: the callbacks the device's request for service makes when
    // it rises (its links' and, for a LAN device, those of the interface
    // SRQ connections of the same clients).
    void srq_callbacks(DeviceState &d, std::vector<PendingCallback> &out);
    void send(const std::vector<PendingCallback> &calls);
};

// Works in two passes over links: the first notifies the device's own links and collects their
// connections, the second finds links without a device on those connections. Callbacks are only
// appended to out, so the caller can release m before sending them.
void LanGateway::Impl::srq_callbacks(DeviceState &d, std::vector<PendingCallback> &out) {
    if (!d.srq_rises()) return;
    std::vector<const void *> clients;
    for (auto &[lid, l] : links) {
        if (l.device != &d) continue;
        if (l.srq_on) out.push_back({l.srq, false, 0, 0});
        // The connection is collected even when this link has service requests off: the interface
        // link on the same connection may have them on. The search keeps one entry for a
        // connection with several links to the device.
        if (std::find(clients.begin(), clients.end(), l.client) == clients.end()) clients.push_back(l.client);
    }
    // Only devices of type 9 also notify interface links; for a GPIB instrument the links' own
    // callbacks are all there is.
    if (d.intftype != 9) return;
    for (auto &[lid, c] : links)
        if (!c.device && c.srq_on && std::find(clients.begin(), clients.end(), c.client) != clients.end())
            out.push_back({c.srq, false, 0, 0});
}

// Call without m held: each callback opens a TCP connection, which can block, and other calls
// would wait for it. The result of send_callback is ignored, so an unreachable client does not
// affect the call being served.
void LanGateway::Impl::send(const std::vector<PendingCallback> &calls) {
    for (const PendingCallback &c : calls) {
        std::string handle = c.target.handle;
        // Inverting one byte keeps the length right and makes the value differ from the registered
        // handle for certain; handles of other lengths go out unchanged.
        if (wrong_handle && handle.size() == 4) handle[0] = static_cast<char>(~handle[0]);
        // Only ever shortens: with n = 2 a 4-byte handle becomes 2 bytes, while -1 or n = 4 leaves
        // it whole. The knob is read once so that the test and the resize agree.
        if (int32_t n = handle_bytes; n >= 0 && static_cast<size_t>(n) < handle.size()) handle.resize(n);
        for (int i = twice ? 2 : 1; i > 0; --i)
            send_callback(c.target, handle, c.interrupt, c.reason, c.value, callback_from);
    }
}

// Takes m itself, so handlers call it before they enter their own locked section. It runs before
// the call is carried out, so calls that end in an error are logged too.
void LanGateway::Impl::record(uint32_t proc, int32_t lid, uint32_t size, int32_t flags, int32_t cmd) {
    std::lock_guard g(m);
    log.push({proc, lid, size, flags, cmd});
    if (log_out) {
        std::fprintf(log_out, "%s lid=%d size=%u flags=0x%x cmd=0x%x\n", proc_name(proc), lid, size,
                     static_cast<unsigned>(flags), static_cast<unsigned>(cmd));
        // Flushed per line so that the log is current while the gateway is still running.
        std::fflush(log_out);
    }
}

bool LanGateway::Impl::dispatch(int fd, const std::vector<uint8_t> &rec, const CallHeader &h, bool async) {
    const uint32_t want_prog = async ? LAN_ASYNC : LAN_CORE;
    if (h.prog != want_prog) {
        return reply_status(fd, h.xid, kProgUnavail);
    }
    if (h.vers != 1) {
        return reply_status(fd, h.xid, kProgMismatch);
    }
    // The abort channel's procedure 1 becomes kAbort. Its other low numbers are moved out of the
    // core range, so 10 becomes 1010 and cannot be taken for a connect.
    const uint32_t proc = async ? (h.proc == 1 ? uint32_t(kAbort) : h.proc + 1000) : h.proc;
    if (proc == 0 || (async && proc != kAbort)) {
        return reply_status(fd, h.xid, proc == 0 ? kSuccess : kProcUnavail);
    }
    // Comes before the delay below, as does silent: neither sends a reply. This one returns false
    // and silent returns true, which is how the caller tells them apart.
    if (proc == drop) {
        record(proc, 0, 0, 0, 0);
        return false;
    }
    if (proc == silent) {
        record(proc, 0, 0, 0, 0);
        return true;
    }
    if (uint32_t ms = slow_ms) Sleep(ms);
    // A procedure made unavailable by the knob gets the same answer as a number outside the known
    // range, so a client cannot tell the two cases apart.
    if (proc == unavailable || proc < kConnect || (proc > kDisconnect && proc != kAbort)) {
        record(proc, 0, 0, 0, 0);
        return reply_status(fd, h.xid, kProcUnavail);
    }
    if (proc == deny) {
        record(proc, 0, 0, 0, 0);
        std::vector<uint8_t> r = denied(h.xid);
        Piece p = {r.data(), r.size()};
        return write_record(fd, &p, 1);
    }
    if (proc == garbage) {
        record(proc, 0, 0, 0, 0);
        // Answers with two zeros in place of the procedure's results, and the call itself is not
        // carried out.
        return reply(fd, h.xid, {0, 0});
    }
    switch (proc) {
    case kConnect: return do_connect(fd, h, rec);  // the link's client is the connection fd
    case kWrite: return do_write(fd, h, rec);
    case kRead: return do_read(fd, h, rec);
    case kDocmd: return do_docmd(fd, h, rec);
    case kReadstb:
    case kTrigger:
    case kClear:
    case kRemote:
    case kLocal: {
        lan_generic_parms p;
        // A break here or in the cases below leaves the switch and ends in the kGarbageArgs reply
        // at the bottom, before anything is recorded.
        if (!decode(rec, h.args_offset, reinterpret_cast<xdrproc_t>(xdr_lan_generic_parms), &p)) break;
        record(proc, static_cast<int32_t>(p.lid), 0, p.flags, 0);
        uint8_t stb = 0;
        int32_t e = do_generic(proc, p, &stb);
        if (proc == kReadstb) {
            lan_readstb_resp r = {e, stb};
            return reply(fd, h.xid, encode(reinterpret_cast<xdrproc_t>(xdr_lan_readstb_resp), &r, 16));
        }
        lan_error_resp r = {e};
        return reply(fd, h.xid, encode(reinterpret_cast<xdrproc_t>(xdr_lan_error_resp), &r, 8));
    }
    case kLock: {
        lan_lock_parms p;
        if (!decode(rec, h.args_offset, reinterpret_cast<xdrproc_t>(xdr_lan_lock_parms), &p)) break;
        record(proc, static_cast<int32_t>(p.lid), 0, p.flags, 0);
        lan_error_resp r = {do_lock(p)};
        return reply(fd, h.xid, encode(reinterpret_cast<xdrproc_t>(xdr_lan_error_resp), &r, 8));
    }
    case kSetCallback: {
        lan_set_callback_parms p;
        if (!decode(rec, h.args_offset, reinterpret_cast<xdrproc_t>(xdr_lan_set_callback_parms), &p)) break;
        // The log entry reuses the general fields: size holds the handle length, flags the enable
        // value and cmd the callback procedure number.
        record(proc, static_cast<int32_t>(p.lid), p.handle.handle_len, p.enable,
               static_cast<int32_t>(p.addr.proc_num));
        lan_error_resp r = {0};
        {
            std::lock_guard g(m);
            auto it = links.find(static_cast<int32_t>(p.lid));
            // The procedure number selects which of the link's two targets is set: 30 service
            // requests, 31 interrupts. Any other number is refused with error 8 and changes
            // nothing.
            const uint32_t cb = static_cast<uint32_t>(p.addr.proc_num);
            if (it == links.end()) {
                r.error = kNoSuchDevice;
            } else if (cb != kSrqProc && cb != kIntrProc) {
                r.error = kNotSupported;
            } else {
                Link &l = it->second;
                // The handle is built from pointer and length, so zero bytes inside it survive,
                // and it must be copied before xdr_free releases the decoded buffer.
                CallbackTarget t{static_cast<uint32_t>(p.addr.host_addr), static_cast<uint16_t>(p.addr.host_port),
                                 static_cast<uint32_t>(p.addr.prog_num), static_cast<uint32_t>(p.addr.prog_vers), cb,
                                 std::string(p.handle.handle_val, p.handle.handle_len)};
                (cb == kSrqProc ? l.srq_on : l.intr_on) = p.enable != 0;
                (cb == kSrqProc ? l.srq : l.intr) = t;
                // Updated when callbacks are switched off as well, so callback_address gives the
                // latest accepted request, whatever its enable value.
                last_target = t;
            }
        }
        xdr_free(reinterpret_cast<xdrproc_t>(xdr_lan_set_callback_parms), reinterpret_cast<char *>(&p));
        return reply(fd, h.xid, encode(reinterpret_cast<xdrproc_t>(xdr_lan_error_resp), &r, 8));
    }
    case kSetIntrCond: {
        lan_intr_cond_parms p;
        if (!decode(rec, h.args_offset, reinterpret_cast<xdrproc_t>(xdr_lan_intr_cond_parms), &p)) break;
        record(proc, static_cast<int32_t>(p.lid), 0, p.reason, static_cast<int32_t>(p.value));
        lan_error_resp r = {0};
        std::vector<PendingCallback> calls;
        {
            std::lock_guard g(m);
            auto it = links.find(static_cast<int32_t>(p.lid));
            // A known link with interrupts off, or a value of 0, still gets a reply with error 0;
            // there is just no callback.
            if (it == links.end()) r.error = kNoSuchDevice;
            else if (it->second.intr_on && p.value != 0)
                calls.push_back({it->second.intr, true, p.reason, static_cast<int32_t>(p.value)});
        }
        // Sent outside m but before the reply, so the client can receive the interrupt while its
        // call is still pending. Reads and writes send theirs after the reply.
        send(calls);
        return reply(fd, h.xid, encode(reinterpret_cast<xdrproc_t>(xdr_lan_error_resp), &r, 8));
    }
    case kUnlock:
    case kDisconnect:
    case kAbort: {
        // All three procedures take the link id as their only argument, which is why they share
        // one decoding step.
        long lid = 0;
        if (!decode(rec, h.args_offset, reinterpret_cast<xdrproc_t>(xdr_long), &lid)) break;
        record(proc, static_cast<int32_t>(lid), 0, 0, 0);
        int32_t e = 0;
        if (proc == kUnlock) {
            e = do_unlock(static_cast<int32_t>(lid));
        } else {
            std::lock_guard g(m);
            auto it = links.find(static_cast<int32_t>(lid));
            if (it == links.end()) {
                e = kNoSuchDevice;
            } else if (proc == kAbort) {
                // Only raises a flag; the waiting read sees it when cv wakes it. do_read clears
                // the flag when it starts, so an abort with no read waiting has no later effect.
                it->second.abort = true;
            } else {
                // A link that holds the lock gives it back before it goes. Ids count upwards, so
                // if link 3 vanished as owner, no later link could match 3 and release the device.
                if (it->second.device && it->second.device->lock_lid == it->first) it->second.device->lock_lid = 0;
                links.erase(it);
            }
            // Wakes reads and lock requests alike: a read whose link is gone ends as aborted, and
            // a lock request may find the device free.
            cv.notify_all();
        }
        lan_error_resp r = {e};
        return reply(fd, h.xid, encode(reinterpret_cast<xdrproc_t>(xdr_lan_error_resp), &r, 8));
    }
    default: break;
    }
    return reply_status(fd, h.xid, kGarbageArgs);
}

// Gives three outcomes: the empty name makes a link without a device, a known name a link to that
// device, and an unknown or overlong name an error with lid left at 0. The abort port and the
// receive size are filled in for all of them.
bool LanGateway::Impl::do_connect(int fd, const CallHeader &h, const std::vector<uint8_t> &rec) {
    lan_connect_parms p;
    if (!decode(rec, h.args_offset, reinterpret_cast<xdrproc_t>(xdr_lan_connect_parms), &p, 4)) {
        return reply_status(fd, h.xid, kGarbageArgs);
    }
    // Copied first, because xdr_free releases the decoded string.
    std::string name = p.device ? p.device : "";
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_lan_connect_parms), reinterpret_cast<char *>(&p));
    record(kConnect, 0, static_cast<uint32_t>(name.size()), 0, 0);
    lan_connect_resp r = {};
    r.abort_port = async_port;
    r.max_recv_size = max_recv;
    r.primary = r.secondary = -1;
    if (name.size() > kMaxDeviceName) {
        r.error = kBadParameter;
    } else {
        std::lock_guard g(m);
        auto it = devices.find(name);
        if (name.empty()) {
            r.lid = next_lid;
            // Such a link can do no I/O. It exists to receive service requests of type 9 devices
            // linked on the same connection, which srq_callbacks finds by comparing client.
            links[next_lid++].client = reinterpret_cast<const void *>(static_cast<intptr_t>(fd));
            r.intftype = 9;
            r.sesstype = 1;
        } else if (it == devices.end()) {
            r.error = kNoSuchDevice;
        } else {
            DeviceState &d = *it->second;
            r.lid = next_lid;
            // The id is used up only here, on success. Two connects to one name give two ids, say
            // 1 and 2, that share the device's output queue and lock.
            Link &l = links[next_lid++];
            l.device = &d;
            l.client = reinterpret_cast<const void *>(static_cast<intptr_t>(fd));
            r.intftype = d.intftype;
            r.sesstype = d.sesstype;
            r.primary = d.primary;
            r.secondary = d.secondary;
            r.lu = d.lu;
        }
    }
    return reply(fd, h.xid, encode(reinterpret_cast<xdrproc_t>(xdr_lan_connect_resp), &r, 64));
}

// Checks the link under m, feeds the engine without it, then takes m again to queue the answer.
// The reply is sent before any callbacks.
bool LanGateway::Impl::do_write(int fd, const CallHeader &h, const std::vector<uint8_t> &rec) {
    lan_write_parms p;
    if (!decode(rec, h.args_offset, reinterpret_cast<xdrproc_t>(xdr_lan_write_parms), &p, 12)) {
        return reply_status(fd, h.xid, kGarbageArgs);
    }
    record(kWrite, static_cast<int32_t>(p.lid), p.data.data_len, p.flags, 0);
    lan_write_resp r = {};
    Instrument488 *engine = nullptr;
    DeviceState *dev = nullptr;
    std::vector<PendingCallback> calls;
    {
        std::lock_guard g(m);
        auto it = links.find(static_cast<int32_t>(p.lid));
        // The order of the tests decides which error is given: unknown link 3, no engine 8, then
        // another link's lock 11, at once and without waiting.
        if (it == links.end()) r.error = kNoSuchDevice;
        else if (!it->second.device || !it->second.device->engine) r.error = kNotSupported;
        else if (it->second.device->lock_lid && it->second.device->lock_lid != it->first) r.error = kLocked;
        else dev = it->second.device, engine = dev->engine.get();
    }
    // The client sees success with 0 bytes accepted, and the engine is not fed, so the message has
    // no effect on the device.
    if (engine && take_nothing) {
        r.size = 0;
    } else if (engine) {
        std::string answer = engine->feed(reinterpret_cast<const uint8_t *>(p.data.data_val), p.data.data_len);
        r.size = p.data.data_len;
        std::lock_guard g(m);
        if (!answer.empty()) {
            dev->out.push_back(std::move(answer));
            cv.notify_all();
        }
        // Comes after the answer is queued, so the request for service is judged with the new
        // output in place.
        srq_callbacks(*dev, calls);
    }
    // The engine reads straight from the decoded buffer, so the buffer may be released only after
    // feed has returned.
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_lan_write_parms), reinterpret_cast<char *>(&p));
    bool ok = reply(fd, h.xid, encode(reinterpret_cast<xdrproc_t>(xdr_lan_write_resp), &r, 16));
    // The reply goes first, so the write is already answered when the service request it caused
    // arrives.
    send(calls);
    return ok;
}

// Waits under m for output, an abort, a stop or the timeout, then takes the data in the same
// locked section, so no other read can empty the queue in between.
bool LanGateway::Impl::do_read(int fd, const CallHeader &h, const std::vector<uint8_t> &rec) {
    lan_read_parms p;
    if (!decode(rec, h.args_offset, reinterpret_cast<xdrproc_t>(xdr_lan_read_parms), &p)) {
        return reply_status(fd, h.xid, kGarbageArgs);
    }
    record(kRead, static_cast<int32_t>(p.lid), static_cast<uint32_t>(p.request_size), p.flags, 0);
    int32_t error = 0, reason = 0;
    std::string data;  // what the reply carries
    std::vector<PendingCallback> calls;
    {
        std::unique_lock g(m);
        auto it = links.find(static_cast<int32_t>(p.lid));
        if (it == links.end()) {
            error = kNoSuchDevice;
        } else if (!it->second.device || !it->second.device->engine) {
            error = kNotSupported;
        } else {
            // The id is copied because waiting releases m: a disconnect may erase the link
            // meanwhile, and the iterator would then be invalid.
            const int32_t lid = it->first;
            DeviceState *d = it->second.device;
            it->second.abort = false;
            // Looks the link up afresh each time; a link that was disconnected during the wait
            // counts as aborted.
            auto aborted = [&] {
                auto l = links.find(lid);
                return l == links.end() || l->second.abort;
            };
            // A timeout of 0 waits without limit. The predicate is also true for a stop or an
            // abort, so ready alone does not mean that there is data; the tests below sort that
            // out.
            bool ready = kdh::wait_ms(cv, g, p.io_timeout ? static_cast<DWORD>(p.io_timeout) : INFINITE,
                                      [&] { return stopping || !d->out.empty() || aborted(); });
            if (stopping) {
                return false;
            } else if (aborted()) {
                // Tested before the data, so an abort wins even when output arrived at the same
                // moment, and that output stays queued.
                error = kAborted;
            } else if (!ready) {
                error = kTimeout;
            } else if (d->lock_lid && d->lock_lid != lid) {
                // The lock is looked at only after the wait. With another link holding it, a read
                // gets 11 when there is output, which stays queued, and 15 when none comes in
                // time.
                error = kLocked;
            } else {
                // The cast to unsigned char keeps a terminator of 0xFF at 255, distinct from the
                // -1 that means no terminator.
                reason = d->take(static_cast<size_t>(p.request_size), SIZE_MAX,
                                 (p.flags & 0x80) ? static_cast<unsigned char>(p.termchar) : -1, false, data);
                srq_callbacks(*d, calls);
            }
        }
    }
    // Added after the device has supplied its part, so the request size does not bound it: a read
    // of 10 bytes with extra 5 can return 15. Error replies stay unpadded.
    if (uint32_t extra = oversize; extra && !error) data.append(extra, 'X');
    bool ok = reply_read(fd, h.xid, error, reason, data);
    send(calls);
    return ok;
}

// Answers a few commands by number; the input data is only counted for the log. No device lock is
// checked here, so a link gets its answer while another one holds the lock.
bool LanGateway::Impl::do_docmd(int fd, const CallHeader &h, const std::vector<uint8_t> &rec) {
    lan_docmd_parms p;
    if (!decode(rec, h.args_offset, reinterpret_cast<xdrproc_t>(xdr_lan_docmd_parms), &p, 24)) {
        return reply_status(fd, h.xid, kGarbageArgs);
    }
    record(kDocmd, static_cast<int32_t>(p.lid), p.data.data_len, p.flags, static_cast<int32_t>(p.cmd));
    const int32_t cmd = static_cast<int32_t>(p.cmd);
    // Releases only the data that p points to; p.lid lies in the structure itself and is still
    // good below.
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_lan_docmd_parms), reinterpret_cast<char *>(&p));
    std::vector<char> out;
    int32_t error = 0;
    {
        std::lock_guard g(m);
        auto it = links.find(static_cast<int32_t>(p.lid));
        DeviceState *d = it == links.end() ? nullptr : it->second.device;
        if (it == links.end()) {
            error = kNoSuchDevice;
        } else if (cmd == 5 && d && d->engine) {
            // The queue state is passed in because unread output is part of the status. The result
            // is copied as four bytes in host byte order.
            int32_t stb = d->engine->status_byte(!d->out.empty());
            out.assign(reinterpret_cast<char *>(&stb), reinterpret_cast<char *>(&stb) + 4);
        } else if (cmd == 15) {
            // Two 16-bit values in host byte order, 4 bytes in all; any valid link may ask, with
            // or without a device.
            const uint16_t v[2] = {1, 0};
            out.assign(reinterpret_cast<const char *>(v), reinterpret_cast<const char *>(v) + 4);
        } else if (cmd == 16) {
            out.assign(2, 0);
        } else if (cmd != 18) {
            // Command 18 is the one that passes with no data and no error. Command 5 on a link
            // without an engine also ends here.
            error = kNotSupported;
        }
    }
    // With a cap of 2, the four bytes of command 5 become two, while the two of command 16 are
    // left alone. The error code does not change.
    if (int32_t cap = short_docmd; cap >= 0 && out.size() > static_cast<size_t>(cap)) out.resize(cap);
    lan_docmd_resp r = {error, {static_cast<u_int>(out.size()), out.data()}};
    // The 16 bytes beyond the data cover the error, the length and up to three bytes of padding.
    return reply(fd, h.xid, encode(reinterpret_cast<xdrproc_t>(xdr_lan_docmd_resp), &r, out.size() + 16));
}

// Runs under m from the link lookup to the action. The caller presets stb to 0, which is what an
// error reply then carries.
int32_t LanGateway::Impl::do_generic(uint32_t proc, const lan_generic_parms &p, uint8_t *stb) {
    std::lock_guard g(m);
    auto it = links.find(static_cast<int32_t>(p.lid));
    if (it == links.end()) return kNoSuchDevice;
    DeviceState *d = it->second.device;
    // Without an engine there is nothing to act on: trigger, clear, remote and local report
    // success, while readstb has no status to give and fails with 8.
    if (!d || !d->engine) return proc == kReadstb ? kNotSupported : 0;
    if (d->lock_lid && d->lock_lid != it->first) return kLocked;
    d->act(proc, stb);
    return 0;
}

// A forced error is returned before the link is even looked up. The lock belongs to one device
// entry, so locking "gpib0" does not lock "gpib0,5".
int32_t LanGateway::Impl::do_lock(const lan_lock_parms &p) {
    if (int32_t e = lock_error) return e;
    std::unique_lock g(m);
    auto it = links.find(static_cast<int32_t>(p.lid));
    if (it == links.end()) return kNoSuchDevice;
    const int32_t lid = it->first;
    DeviceState *d = it->second.device;
    if (!d) return kNotSupported;
    // True as well when the server stops or the link is gone, so that a waiting request can end;
    // both must be ruled out again after the wait. The owner may lock again, but nothing is
    // counted, so one unlock frees the device.
    auto free = [&] { return stopping || d->lock_lid == 0 || d->lock_lid == lid || !links.count(lid); };
    if (!free()) {
        if (!(p.flags & 1)) return kLocked;
        // As with reads, a timeout of 0 waits without limit; flag 1 decided above whether to wait
        // at all.
        if (!kdh::wait_ms(cv, g, p.lock_timeout ? static_cast<DWORD>(p.lock_timeout) : INFINITE, free)) return kTimeout;
        if (stopping || !links.count(lid)) return kNoSuchDevice;
    }
    d->lock_lid = lid;
    return 0;
}

int32_t LanGateway::Impl::do_unlock(int32_t lid) {
    if (int32_t e = unlock_error) return e;
    std::lock_guard g(m);
    auto it = links.find(lid);
    if (it == links.end()) return kNoSuchDevice;
    DeviceState *d = it->second.device;
    // Only the owner can release: a link that does not hold the lock gets 12, whether the device
    // is free or held by another link.
    if (!d || d->lock_lid != lid) return kNotLocked;
    d->lock_lid = 0;
    // Without this, a lock request waiting in do_lock would not learn that the device is free.
    cv.notify_all();
    return 0;
}

LanGateway::LanGateway(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LanGateway::~LanGateway() { stop(); }

// When listening fails, impl is destroyed on return and the caller gets null, with the reason left
// to listen to supply.
std::unique_ptr<LanGateway> LanGateway::start(uint16_t port, std::string *err) {
    auto impl = std::make_unique<Impl>();
    if (!impl->listen(port, err)) return nullptr;
    return std::unique_ptr<LanGateway>(new LanGateway(std::move(impl)));
}

// add_gpib("gpib0", 7, 5, id) makes "gpib0", an interface without an engine, and the instrument
// "gpib0,5". The interface entry is made once, so later calls with another lu do not change it.
void LanGateway::add_gpib(const std::string &intf, int32_t lu, int32_t primary, const std::string &identity) {
    std::lock_guard g(impl_->m);
    if (!impl_->devices.count(intf)) impl_->devices[intf] = device(intf, 1, 1, -1, lu, nullptr);
    std::string name = intf + "," + std::to_string(primary);
    impl_->devices[name] = device(name, 1, 2, primary, lu, SimDevice::instrument(identity));
}

void LanGateway::add_lan_device(const std::string &name, int32_t lu, const std::string &identity) {
    std::lock_guard g(impl_->m);
    // Type 9 is what makes srq_callbacks pass this device's service requests on to interface links
    // as well.
    impl_->devices[name] = device(name, 9, 2, -1, lu, SimDevice::instrument(identity));
}

Instrument488 *LanGateway::engine(const std::string &name) {
    std::lock_guard g(impl_->m);
    return engine_of(impl_->devices, name);
}

uint16_t LanGateway::port() const { return impl_->core_port; }
uint16_t LanGateway::abort_port() const { return impl_->async_port; }
// Read by do_connect, so it shows up in the replies to later connects.
void LanGateway::set_max_recv_size(uint32_t bytes) { impl_->max_recv = bytes; }

std::vector<LanGateway::Call> LanGateway::calls() {
    std::lock_guard g(impl_->m);
    return impl_->log.in_order();
}

void LanGateway::clear_calls() {
    std::lock_guard g(impl_->m);
    impl_->log.clear();
}

// Null turns the log off. The stream is not closed here, so it must stay open until it is replaced
// or the server has stopped.
void LanGateway::set_log(FILE *out) {
    std::lock_guard g(impl_->m);
    impl_->log_out = out;
}

// This and the setters below store into atomics that handlers read as they run, so a change needs
// no restart and can reach a call already in progress.
void LanGateway::oversize_reads(uint32_t extra) { impl_->oversize = extra; }
void LanGateway::unavailable(uint32_t proc) { impl_->unavailable = proc; }
void LanGateway::drop_connection_on(uint32_t proc) { impl_->drop = proc; }
void LanGateway::garbage_reply_on(uint32_t proc) { impl_->garbage = proc; }
void LanGateway::deny_on(uint32_t proc) { impl_->deny = proc; }
void LanGateway::silent_on(uint32_t proc) { impl_->silent = proc; }
void LanGateway::slow_replies(uint32_t ms) { impl_->slow_ms = ms; }
void LanGateway::writes_take_nothing(bool on) { impl_->take_nothing = on; }
void LanGateway::short_docmd_replies(int32_t bytes) { impl_->short_docmd = bytes; }
void LanGateway::lock_errors(int32_t lock_error, int32_t unlock_error) {
    impl_->lock_error = lock_error;
    impl_->unlock_error = unlock_error;
}

void LanGateway::callback_handle_bytes(int32_t bytes) { impl_->handle_bytes = bytes; }
void LanGateway::callback_wrong_handle(bool on) { impl_->wrong_handle = on; }
void LanGateway::callbacks_twice(bool on) { impl_->twice = on; }
void LanGateway::callback_source(uint32_t address) { impl_->callback_from = address; }

uint32_t LanGateway::core_connections() const { return impl_->core_accepted; }

// Address and port are read together under m so that they belong to the same request; both are 0
// before the first one.
LanGateway::CallbackAddress LanGateway::callback_address() {
    std::lock_guard g(impl_->m);
    return {impl_->last_target.address, impl_->last_target.port};
}

void LanGateway::stop() { impl_->shut_down(); }

// Calls the port mapper's null procedure over TCP. Giving the port explicitly matters: with port 0
// the library would ask the port mapper for it. The timeout bounds the call, not the connect.
bool port_mapper_answers(uint32_t timeout_ms) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(PMAPPORT);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sock = RPC_ANYSOCK;
    CLIENT *c = clnttcp_create(&a, PMAPPROG, PMAPVERS, &sock, 0, 0);
    if (!c) return false;
    // 1500 ms becomes 1 s and 500000 us, which keeps the microseconds below one million.
    struct timeval tv = {static_cast<time_t>(timeout_ms / 1000), static_cast<suseconds_t>(timeout_ms % 1000 * 1000)};
    enum clnt_stat st = clnt_call(c, NULLPROC, reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_void)), nullptr,
                                  reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_void)), nullptr, tv);
    clnt_destroy(c);
    return st == RPC_SUCCESS;
}

bool register_gateway(uint16_t port, std::string &why) {
    return claim_program(LAN_CORE, LAN_CORE_VERSION, port, "the gateway's core program", why);
}

void unregister_gateway(uint16_t port) { withdraw_program(LAN_CORE, LAN_CORE_VERSION, port); }

uint16_t registered_gateway_port() { return registered_port(LAN_CORE, LAN_CORE_VERSION); }

// Does nothing when a port mapper already answers; otherwise tries to start rpcbind, which needs
// root and the program at this fixed path. Every false return sets why.
bool ensure_port_mapper(std::string &why) {
    if (port_mapper_answers()) return true;
    const char *rpcbind = "/usr/sbin/rpcbind";
    if (geteuid() != 0 || ::access(rpcbind, X_OK) != 0) {
        why = "no port mapper answers on 127.0.0.1:111 and rpcbind cannot be started here (install rpcbind and "
              "start it, as .ci/run does)";
        return false;
    }
    const char *argv[] = {"rpcbind", "-w", nullptr};
    DWORD code = 0;
    // Both must hold: the process was started, and it exited with 0. code stays 0 when it never
    // ran, so the first test is needed too.
    if (kdh_start_process(rpcbind, argv, KDH_PROCESS_WAIT, nullptr, &code) != 0 || code != 0) {
        why = "rpcbind did not start (exit " + std::to_string(code) + ")";
        return false;
    }
    // rpcbind answers once its daemon runs; ask a few times.
    for (int i = 0; i < 50; ++i) {
        // The pauses add up to 5 seconds over 50 tries, and calls that time out add at most 200 ms
        // each.
        if (port_mapper_answers(200)) return true;
        Sleep(100);
    }
    why = "rpcbind started but does not answer on 127.0.0.1:111";
    return false;
}

}  // namespace kdsim
