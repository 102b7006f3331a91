/*
 * Simulates VXI-11 instruments and GPIB interfaces for clients on the loopback. A handler decodes
 * the arguments, logs the call and then, under m, finds the link and its device, waits for the
 * device lock where the call respects it and runs the engine. Writes and reads collect the service
 * request callbacks under m and send them after m is released and the reply is written. Handlers
 * that wait do so on cv, which is notified when replies are queued, locks are released, links end
 * or an abort arrives.
 */
#include "kdsim/vxi11_server.h"
#include "kdsim/port_mapper.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <rpc/pmap_clnt.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "callback_client.h"
#include "kdsim/call_ring.h"
#include "rpc_server.h"
#include "rpc_wire.h"
#include "sim_device.h"
#include "std_core.h"
#include "winhost/clock_wait.h"
#include "winhost/synch.h"

namespace kdsim {

using namespace lanwire;

namespace {

// Device_ErrorCode values of the standard.
constexpr int32_t kNotAccessible = 3, kParameterError = 5, kInvalidLink = 4, kNotSupported = 8, kLocked = 11, kNoLock = 12,
                  kIoTimeout = 15, kAborted = 23;
// The two commands do_docmd accepts, and only on an interface. It reports success for them and
// returns no data; their effect is the entry in the log.
constexpr int32_t kSendCommand = 0x20000, kIfc = 0x20010;

struct Device : SimDevice {
    bool lan = false;  // a LAN instrument (inst<n>)
};

// What a client holds after create_link. Calls name it by its lid, the key in Impl::links, and it
// lasts until destroy_link or until the connection that made it ends.
struct Link {
    Device *device = nullptr;  // null: a link on the empty name
    int client = -1;           // the connection it was made on
    // Set by device_abort from the async connection and cleared by do_read just before it waits
    // for data.
    bool abort = false;
    bool srq_on = false;
    std::string handle;
};

}  // namespace

// The server's state, shared by the connection threads and the threads that call Vxi11Server. The
// maps and the log are guarded by m, while the atomics are settings that the setters change
// without it.
struct Vxi11Server::Impl : RpcServer {
    std::map<std::string, std::unique_ptr<Device>> devices;
    std::map<int32_t, Link> links;
    std::map<int, CallbackTarget> intr_chan;  // per client connection
    // Starts at 1 because a lock_lid of 0 means that nobody holds the lock.
    int32_t next_lid = 1;
    CallRing<Call> log;

    std::atomic<uint32_t> max_recv{1024}, chunk{1024}, slow_ms{0}, empty{0};
    std::atomic<bool> split_end{false};
    // How many bytes of a link's handle a callback carries; a negative value sends it whole.
    std::atomic<int32_t> handle_bytes{-1};

    bool dispatch(int fd, const std::vector<uint8_t> &rec, const CallHeader &h, bool async) override;
    // The connection's links and interrupt channel end with it.
    void ended(int fd) override;
    void record(Call c);
    // Under m: the device_intr_srq calls a rise of d's request for service
    // makes.
    void srq_callbacks(Device &d, std::vector<std::pair<CallbackTarget, std::string>> &out);

    // Under m: the link's device, or the error.
    int32_t device_of(int32_t lid, Device *&d, bool need_engine);
    // Under m: waits for d's lock when another link has it (flag 1) or
    // fails with 11 / 15.
    int32_t lock_free(std::unique_lock<std::mutex> &g, int32_t lid, Device &d, int32_t flags, uint32_t lock_timeout);

    // The handlers run on the connection's thread and are entered without m. They return what
    // dispatch returns, so false ends the connection.
    bool do_create_link(int fd, const CallHeader &h, const std::vector<uint8_t> &rec);
    bool do_write(int fd, const CallHeader &h, const std::vector<uint8_t> &rec);
    bool do_read(int fd, const CallHeader &h, const std::vector<uint8_t> &rec);
    bool do_generic(int fd, const CallHeader &h, const std::vector<uint8_t> &rec);
    bool do_docmd(int fd, const CallHeader &h, const std::vector<uint8_t> &rec);
    bool do_lock(int fd, const CallHeader &h, const std::vector<uint8_t> &rec);
    bool do_link_call(int fd, const CallHeader &h, const std::vector<uint8_t> &rec, uint32_t proc);
    bool do_enable_srq(int fd, const CallHeader &h, const std::vector<uint8_t> &rec);
    bool do_intr_chan(int fd, const CallHeader &h, const std::vector<uint8_t> &rec);
};

namespace {

// The body of the replies that hold nothing but an error. It is one 4-byte word, so encode cuts
// the 8 bytes it is given down to 4.
std::vector<uint8_t> error_body(int32_t e) {
    Device_Error r = {e};
    return encode(reinterpret_cast<xdrproc_t>(xdr_Device_Error), &r, 8);
}

// Called without m, because a callback goes over the network and would hold up the other
// connections. The targets and handles are copies for the same reason: the links they came from
// may be gone by now.
void send_all(const std::vector<std::pair<CallbackTarget, std::string>> &calls) {
    for (const auto &[t, handle] : calls) send_callback(t, handle, false, 0, 0, 0);
}

}  // namespace

// Takes m itself, so a handler must call it before taking m; std::mutex cannot be locked twice by
// one thread.
void Vxi11Server::Impl::record(Call c) {
    std::lock_guard g(m);
    log.push(std::move(c));
}

// A link hears the request when it is on d itself, or when it is on the empty name, d is a LAN
// instrument and the same connection also has a link on d. If connection 7 has link 1 on d and
// link 2 on the empty name, both enabled, two callbacks go out, each with its own link's handle.
// The rise is used up even when no link hears it, so a link enabled later waits for the next one.
void Vxi11Server::Impl::srq_callbacks(Device &d, std::vector<std::pair<CallbackTarget, std::string>> &out) {
    if (!d.srq_rises()) return;
    std::vector<int> clients;
    for (auto &[lid, l] : links)
        if (l.device == &d) clients.push_back(l.client);
    for (auto &[lid, l] : links) {
        if (!l.srq_on) continue;
        bool hears = l.device == &d ||
                     (!l.device && d.lan && std::find(clients.begin(), clients.end(), l.client) != clients.end());
        // Callbacks go to the channel of the connection that made the link; without a channel
        // there is nowhere to send them.
        auto chan = intr_chan.find(l.client);
        if (!hears || chan == intr_chan.end()) continue;
        std::string handle = l.handle;
        // The setting is read once into n, so the test and the cut use the same value. With 4, a
        // handle of 6 bytes is cut to its first 4; the link's own copy stays whole.
        if (int32_t n = handle_bytes; n >= 0 && static_cast<size_t>(n) < handle.size()) handle.resize(n);
        out.push_back({chan->second, handle});
    }
}

// On 0, d is not null, and with need_engine neither is its engine. A link on the empty name has no
// device and gives kNotSupported, as does an interface when an engine is needed.
int32_t Vxi11Server::Impl::device_of(int32_t lid, Device *&d, bool need_engine) {
    auto it = links.find(lid);
    if (it == links.end()) return kInvalidLink;
    d = it->second.device;
    if (!d || (need_engine && !d->engine)) return kNotSupported;
    return 0;
}

int32_t Vxi11Server::Impl::lock_free(std::unique_lock<std::mutex> &g, int32_t lid, Device &d, int32_t flags,
                                     uint32_t lock_timeout) {
    // Also true when the server stops or the link is destroyed, so that a waiter wakes for these
    // too instead of sitting out its timeout.
    auto free = [&] { return stopping || d.lock_lid == 0 || d.lock_lid == lid || !links.count(lid); };
    if (free()) return 0;
    if (!(flags & 1)) return kLocked;
    // The wait releases m, so links and devices may change meanwhile. A wait that runs out gives
    // kLocked.
    if (!kdh::wait_ms(cv, g, lock_timeout, free)) return kLocked;
    // Tells why the wait ended. Returning 0 only while the link still exists lets the callers go
    // on using lid and its link.
    return stopping || !links.count(lid) ? kInvalidLink : 0;
}

// Releases the locks this connection's links held before erasing them; no other link could unlock
// those devices afterwards. It runs while fd is still open, so a new connection that gets the same
// number finds no links or channel left from this one.
void Vxi11Server::Impl::ended(int fd) {
    std::lock_guard g(m);
    for (auto it = links.begin(); it != links.end();) {
        if (it->second.client == fd) {
            if (it->second.device && it->second.device->lock_lid == it->first) it->second.device->lock_lid = 0;
            it = links.erase(it);
        } else {
            ++it;
        }
    }
    intr_chan.erase(fd);
    // Wakes those waiting for a lock released above, and reads on links that are now gone.
    cv.notify_all();
}

// The program is checked before the version and the version before the procedure, so a caller
// learns the first thing that does not match. Procedure 0, the customary RPC ping, is answered
// before the delay.
bool Vxi11Server::Impl::dispatch(int fd, const std::vector<uint8_t> &rec, const CallHeader &h, bool async) {
    if (h.prog != (async ? DEVICE_ASYNC : DEVICE_CORE)) return reply_status(fd, h.xid, kProgUnavail);
    if (h.vers != 1) return reply_status(fd, h.xid, kProgMismatch);
    if (h.proc == 0) return reply_status(fd, h.xid, kSuccess);
    // Sleeps without m, so the delay holds up this connection but not the others.
    if (uint32_t ms = slow_ms) Sleep(ms);
    if (async) {
        if (h.proc != device_abort) return reply_status(fd, h.xid, kProcUnavail);
        // kAbort is passed in place of h.proc because do_link_call tests for it and logs it.
        return do_link_call(fd, h, rec, kAbort);
    }
    switch (h.proc) {
    case create_link: return do_create_link(fd, h, rec);
    case device_write: return do_write(fd, h, rec);
    case device_read: return do_read(fd, h, rec);
    // These five calls share one argument layout. Remote and local get the link and lock checks
    // and then do nothing, since act ignores them.
    case device_readstb:
    case device_trigger:
    case device_clear:
    case device_remote:
    case device_local: return do_generic(fd, h, rec);
    case device_lock: return do_lock(fd, h, rec);
    case device_unlock:
    case destroy_link: return do_link_call(fd, h, rec, h.proc);
    case device_enable_srq: return do_enable_srq(fd, h, rec);
    case device_docmd: return do_docmd(fd, h, rec);
    case create_intr_chan:
    case destroy_intr_chan: return do_intr_chan(fd, h, rec);
    default: return reply_status(fd, h.xid, kProcUnavail);
    }
}

bool Vxi11Server::Impl::do_create_link(int fd, const CallHeader &h, const std::vector<uint8_t> &rec) {
    Create_LinkParms p;
    // The client id, the lock flag and the lock timeout take 4 bytes each, so the length word of
    // the device name is at byte 12.
    if (!decode(rec, h.args_offset, reinterpret_cast<xdrproc_t>(xdr_Create_LinkParms), &p, 12))
        return reply_status(fd, h.xid, kGarbageArgs);
    // Everything needed later is copied out before xdr_free releases the decoded name.
    std::string name = p.device ? p.device : "";
    const bool lock = p.lockDevice;
    const uint32_t lock_timeout = static_cast<uint32_t>(p.lock_timeout);
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_Create_LinkParms), reinterpret_cast<char *>(&p));
    const bool too_long = name.size() > kMaxDeviceName;
    // A name that is too long is logged by its size alone, without its text.
    record({kCreateLink, 0, static_cast<uint32_t>(name.size()), lock, 0, lock_timeout, 0, 0,
            too_long ? std::string() : name});
    Create_LinkResp r = {};
    r.abortPort = async_port;
    r.maxRecvSize = max_recv;
    if (too_long) {
        r.error = kParameterError;
    } else {
        std::unique_lock g(m);
        auto it = devices.find(name);
        // An empty name is valid and makes a link without a device. In that case it may be the end
        // of the map, so it must not be followed below.
        if (!name.empty() && it == devices.end()) {
            r.error = kNotAccessible;
        } else {
            // The link is entered before the wait for the lock, because lock_free takes a lid
            // missing from links for a destroyed link. A failed attempt uses up its number.
            const int32_t lid = next_lid++;
            Link &l = links[lid];
            l.client = fd;
            l.device = name.empty() ? nullptr : it->second.get();
            if (lock && l.device) {
                // Flag 1 makes this wait up to lock_timeout. m is released during the wait, but 0
                // means that the link was found again, so l is still valid; on an error the link
                // is erased by its number, which works even if it is already gone.
                if (int32_t e = lock_free(g, lid, *l.device, 1, lock_timeout)) {
                    links.erase(lid);
                    r.error = e;
                } else {
                    l.device->lock_lid = lid;
                }
            }
            // After an error the lid in the reply stays 0, which is never a link's number here.
            if (!r.error) r.lid = lid;
        }
    }
    return reply(fd, h.xid, encode(reinterpret_cast<xdrproc_t>(xdr_Create_LinkResp), &r, 32));
}

bool Vxi11Server::Impl::do_write(int fd, const CallHeader &h, const std::vector<uint8_t> &rec) {
    Device_WriteParms p;
    // Four words (link, two timeouts and flags) precede the data, so its length word is at byte
    // 16.
    if (!decode(rec, h.args_offset, reinterpret_cast<xdrproc_t>(xdr_Device_WriteParms), &p, 16))
        return reply_status(fd, h.xid, kGarbageArgs);
    const int32_t lid = static_cast<int32_t>(p.lid);
    record({kWrite, lid, p.data.data_len, static_cast<int32_t>(p.flags), static_cast<uint32_t>(p.io_timeout),
            static_cast<uint32_t>(p.lock_timeout), 0, 0, {}});
    Device_WriteResp r = {};
    std::vector<std::pair<CallbackTarget, std::string>> calls;
    {
        // A unique_lock rather than a lock_guard, since lock_free may have to release m while it
        // waits.
        std::unique_lock g(m);
        Device *d = nullptr;
        r.error = device_of(lid, d, true);
        if (!r.error) r.error = lock_free(g, lid, *d, static_cast<int32_t>(p.flags), static_cast<uint32_t>(p.lock_timeout));
        if (!r.error) {
            // A reply whose bytes were all read and whose END is still to
            // come is over once the next message arrives.
            if (!d->out.empty() && d->pos == d->out.front().size()) {
                d->out.pop_front();
                d->pos = 0;
            }
            std::string answer = d->engine->feed(reinterpret_cast<const uint8_t *>(p.data.data_val), p.data.data_len);
            // END (flag 8) ends the message, line feed or not.
            const bool ends = p.data.data_len && p.data.data_val[p.data.data_len - 1] == '\n';
            // For "*IDN?" with END and no line feed, a line feed is fed as well, so the engine
            // sees a finished message. When the data already ends in one, a second would add an
            // empty message. A write of no bytes with END finishes what earlier writes began.
            // Answers from both feeds are queued as one message.
            if ((p.flags & 8) && !ends) answer += d->engine->feed(reinterpret_cast<const uint8_t *>("\n"), 1);
            r.size = p.data.data_len;
            // An empty answer is not queued, or a read would end at once with no bytes instead of
            // waiting for a real reply.
            if (!answer.empty()) d->out.push_back(std::move(answer));
            // The engine's state and the queue have both changed, and either may raise the request
            // for service.
            srq_callbacks(*d, calls);
            cv.notify_all();
        }
    }
    // Freed only here because feed reads the data in place.
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_Device_WriteParms), reinterpret_cast<char *>(&p));
    bool ok = reply(fd, h.xid, encode(reinterpret_cast<xdrproc_t>(xdr_Device_WriteResp), &r, 16));
    send_all(calls);
    return ok;
}

// Gives one piece of the front message, waiting up to io_timeout for one to be queued. The
// termination character goes to take as an unsigned char: as a signed one, 0xFF would be -1, which
// means none.
bool Vxi11Server::Impl::do_read(int fd, const CallHeader &h, const std::vector<uint8_t> &rec) {
    Device_ReadParms p;
    // The arguments all have a fixed size, so there is no counted field to check and nothing to
    // free.
    if (!decode(rec, h.args_offset, reinterpret_cast<xdrproc_t>(xdr_Device_ReadParms), &p))
        return reply_status(fd, h.xid, kGarbageArgs);
    const int32_t lid = static_cast<int32_t>(p.lid);
    const uint32_t want = static_cast<uint32_t>(p.requestSize);
    record({kRead, lid, want, static_cast<int32_t>(p.flags), static_cast<uint32_t>(p.io_timeout),
            static_cast<uint32_t>(p.lock_timeout), 0, 0, {}});
    int32_t error = 0, reason = 0;
    std::string data;
    std::vector<std::pair<CallbackTarget, std::string>> calls;
    if (empty > 0) {
        --empty;
    } else {
        std::unique_lock g(m);
        Device *d = nullptr;
        error = device_of(lid, d, true);
        if (!error) error = lock_free(g, lid, *d, static_cast<int32_t>(p.flags), static_cast<uint32_t>(p.lock_timeout));
        if (!error) {
            // Cleared once the device is free for this link, so an abort that came before this
            // point does not end this read.
            links[lid].abort = false;
            // Looks the link up again each time, since another call may erase it while the wait
            // has m released.
            auto aborted = [&] {
                auto l = links.find(lid);
                return l == links.end() || l->second.abort;
            };
            bool ready = kdh::wait_ms(cv, g, static_cast<DWORD>(p.io_timeout),
                                      [&] { return stopping || !d->out.empty() || aborted(); });
            // The connection is being shut down, so no reply is attempted.
            if (stopping) return false;
            // Tested before ready, because the wait also succeeds on an abort. An aborted read
            // takes nothing, so a queued message stays for the next read.
            if (aborted()) {
                error = links.count(lid) ? kAborted : kInvalidLink;
            } else if (!ready) {
                error = kIoTimeout;
            } else {
                // END with the last byte; with the knob in an empty reply
                // of its own, once the bytes are all given.
                reason = d->take(want, chunk, (p.flags & 0x80) ? static_cast<unsigned char>(p.termChar) : -1,
                                 split_end, data);
                // Taking the last piece may have emptied the queue, which the engine is told here;
                // this also lets a later rise be seen as a new one.
                srq_callbacks(*d, calls);
            }
        }
    }
    bool ok = reply_read(fd, h.xid, error, reason, data);
    send_all(calls);
    return ok;
}

bool Vxi11Server::Impl::do_generic(int fd, const CallHeader &h, const std::vector<uint8_t> &rec) {
    Device_GenericParms p;
    if (!decode(rec, h.args_offset, reinterpret_cast<xdrproc_t>(xdr_Device_GenericParms), &p))
        return reply_status(fd, h.xid, kGarbageArgs);
    const int32_t lid = static_cast<int32_t>(p.lid);
    record({h.proc, lid, 0, static_cast<int32_t>(p.flags), static_cast<uint32_t>(p.io_timeout),
            static_cast<uint32_t>(p.lock_timeout), 0, 0, {}});
    int32_t e;
    uint8_t stb = 0;
    {
        std::unique_lock g(m);
        Device *d = nullptr;
        // Only the status byte needs an engine. Trigger, clear, remote and local succeed on an
        // interface without doing anything.
        e = device_of(lid, d, h.proc == device_readstb);
        if (!e) e = lock_free(g, lid, *d, static_cast<int32_t>(p.flags), static_cast<uint32_t>(p.lock_timeout));
        if (!e && d->engine) d->act(h.proc, &stb);
    }
    // The reply to readstb has a body of its own, with the status byte after the error; the byte
    // is 0 when there was an error.
    if (h.proc == device_readstb) {
        Device_ReadStbResp r = {e, stb};
        return reply(fd, h.xid, encode(reinterpret_cast<xdrproc_t>(xdr_Device_ReadStbResp), &r, 16));
    }
    return reply(fd, h.xid, error_body(e));
}

bool Vxi11Server::Impl::do_docmd(int fd, const CallHeader &h, const std::vector<uint8_t> &rec) {
    Device_DocmdParms p;
    // Seven words precede the input data, so its length word is at byte 28.
    if (!decode(rec, h.args_offset, reinterpret_cast<xdrproc_t>(xdr_Device_DocmdParms), &p, 28))
        return reply_status(fd, h.xid, kGarbageArgs);
    const int32_t lid = static_cast<int32_t>(p.lid), cmd = static_cast<int32_t>(p.cmd);
    std::string in(p.data_in.data_in_val, p.data_in.data_in_len);
    record({kDocmd, lid, p.data_in.data_in_len, static_cast<int32_t>(p.flags), static_cast<uint32_t>(p.io_timeout),
            static_cast<uint32_t>(p.lock_timeout), cmd, static_cast<int32_t>(p.datasize), in});
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_Device_DocmdParms), reinterpret_cast<char *>(&p));
    Device_DocmdResp r = {};
    {
        std::lock_guard g(m);
        Device *d = nullptr;
        r.error = device_of(lid, d, false);
        // A device with an engine refuses every command; an interface takes only the two named
        // here.
        if (!r.error && (d->engine || (cmd != kSendCommand && cmd != kIfc))) r.error = kNotSupported;
    }
    return reply(fd, h.xid, encode(reinterpret_cast<xdrproc_t>(xdr_Device_DocmdResp), &r, 16));
}

bool Vxi11Server::Impl::do_lock(int fd, const CallHeader &h, const std::vector<uint8_t> &rec) {
    Device_LockParms p;
    if (!decode(rec, h.args_offset, reinterpret_cast<xdrproc_t>(xdr_Device_LockParms), &p))
        return reply_status(fd, h.xid, kGarbageArgs);
    const int32_t lid = static_cast<int32_t>(p.lid);
    record({kLock, lid, 0, static_cast<int32_t>(p.flags), 0, static_cast<uint32_t>(p.lock_timeout), 0, 0, {}});
    int32_t e;
    {
        std::unique_lock g(m);
        Device *d = nullptr;
        e = device_of(lid, d, false);
        // Without this test lock_free would let the holder through, since it counts a device
        // locked by the same link as free.
        if (!e && d->lock_lid == lid) e = kLocked;  // a link holds one lock
        if (!e) e = lock_free(g, lid, *d, static_cast<int32_t>(p.flags), static_cast<uint32_t>(p.lock_timeout));
        // m has been held since lock_free last looked, so no other link can have taken the lock in
        // between.
        if (!e) d->lock_lid = lid;
    }
    return reply(fd, h.xid, error_body(e));
}

// Serves abort, unlock and destroy, whose only argument is the link. proc chooses among them, and
// anything that is neither kAbort nor device_unlock destroys the link.
bool Vxi11Server::Impl::do_link_call(int fd, const CallHeader &h, const std::vector<uint8_t> &rec, uint32_t proc) {
    Device_Link lid = 0;
    if (!decode(rec, h.args_offset, reinterpret_cast<xdrproc_t>(xdr_Device_Link), &lid))
        return reply_status(fd, h.xid, kGarbageArgs);
    record({proc, static_cast<int32_t>(lid), 0, 0, 0, 0, 0, 0, {}});
    int32_t e = 0;
    {
        std::lock_guard g(m);
        // Found by number alone, whichever connection calls: an abort comes on the async
        // connection, not on the one that made the link.
        auto it = links.find(static_cast<int32_t>(lid));
        if (it == links.end()) {
            e = kInvalidLink;
        } else if (proc == kAbort) {
            // Only sets the flag; the read waiting on cv sees it after the notify below and
            // answers kAborted itself.
            it->second.abort = true;
        } else if (proc == device_unlock) {
            Device *d = it->second.device;
            if (!d || d->lock_lid != it->first) e = kNoLock;
            else d->lock_lid = 0;
        } else {
            // The lock goes first. Left behind, it would name a link that no longer exists, and
            // the other links could not get the device.
            if (it->second.device && it->second.device->lock_lid == it->first) it->second.device->lock_lid = 0;
            links.erase(it);
        }
        cv.notify_all();
    }
    return reply(fd, h.xid, error_body(e));
}

bool Vxi11Server::Impl::do_enable_srq(int fd, const CallHeader &h, const std::vector<uint8_t> &rec) {
    Device_EnableSrqParms p;
    if (!decode(rec, h.args_offset, reinterpret_cast<xdrproc_t>(xdr_Device_EnableSrqParms), &p))
        return reply_status(fd, h.xid, kGarbageArgs);
    const int32_t lid = static_cast<int32_t>(p.lid);
    std::string handle(p.handle.handle_val, p.handle.handle_len);
    record({kEnableSrq, lid, p.handle.handle_len, p.enable ? 1 : 0, 0, 0, 0, 0, handle});
    // Copied, like the handle, before xdr_free clears the decoded arguments.
    const bool on = p.enable;
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_Device_EnableSrqParms), reinterpret_cast<char *>(&p));
    int32_t e = 0;
    {
        std::lock_guard g(m);
        auto it = links.find(lid);
        if (it == links.end()) {
            e = kInvalidLink;
        } else {
            // Sends nothing by itself: srq_callbacks reads these fields at the next rise. The
            // handle is replaced when the link is disabled too.
            it->second.srq_on = on;
            it->second.handle = handle;
        }
    }
    return reply(fd, h.xid, error_body(e));
}

bool Vxi11Server::Impl::do_intr_chan(int fd, const CallHeader &h, const std::vector<uint8_t> &rec) {
    // Destroying takes no arguments, so nothing is decoded, and it succeeds even when the
    // connection has no channel.
    if (h.proc == destroy_intr_chan) {
        record({kDestroyIntrChan, 0, 0, 0, 0, 0, 0, 0, {}});
        std::lock_guard g(m);
        intr_chan.erase(fd);
        return reply(fd, h.xid, error_body(0));
    }
    Device_RemoteFunc f;
    if (!decode(rec, h.args_offset, reinterpret_cast<xdrproc_t>(xdr_Device_RemoteFunc), &f))
        return reply_status(fd, h.xid, kGarbageArgs);
    // The host address is logged as a decimal number: 0x7F000001 appears as 2130706433, followed
    // by a colon and the port.
    record({kCreateIntrChan, 0, 0, static_cast<int32_t>(f.progFamily), 0, 0, 0, 0,
            std::to_string(f.hostAddr) + ":" + std::to_string(f.hostPort)});
    int32_t e = 0;
    // Callbacks are offered over TCP only; another family leaves any existing channel as it was.
    if (f.progFamily != DEVICE_TCP) {
        e = kNotSupported;
    } else {
        std::lock_guard g(m);
        // One channel per connection: a second create replaces the first.
        intr_chan[fd] = {static_cast<uint32_t>(f.hostAddr), static_cast<uint16_t>(f.hostPort),
                         static_cast<uint32_t>(f.progNum), static_cast<uint32_t>(f.progVers), 30, {}};
    }
    return reply(fd, h.xid, error_body(e));
}

Vxi11Server::Vxi11Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The threads call into Impl, so they must be joined before it is destroyed. After an explicit
// stop this second call returns at once.
Vxi11Server::~Vxi11Server() { stop(); }

// Clients can connect as soon as this returns, or even before; a device not yet added gives them
// kNotAccessible.
std::unique_ptr<Vxi11Server> Vxi11Server::start(uint16_t port, std::string *err) {
    auto impl = std::make_unique<Impl>();
    // A failed listen has started no thread, so impl can be destroyed without shut_down.
    if (!impl->listen(port, err)) return nullptr;
    return std::unique_ptr<Vxi11Server>(new Vxi11Server(std::move(impl)));
}

void Vxi11Server::add_instrument(const std::string &name, const std::string &identity) {
    std::lock_guard g(impl_->m);
    auto d = std::make_unique<Device>();
    d->name = name;
    d->lan = true;
    d->engine = SimDevice::instrument(identity);
    impl_->devices[name] = std::move(d);
}

// Adds an instrument under a name built from its parts: "gpib0", 5 and -1 give "gpib0,5", and a
// secondary of 2 gives "gpib0,5,2". A negative secondary means none. The interface itself is a
// device without an engine.
void Vxi11Server::add_gpib(const std::string &intf, int32_t primary, int32_t secondary, const std::string &identity) {
    std::lock_guard g(impl_->m);
    // Made with the first instrument on the interface and kept for later ones, so links on it and
    // its lock are not disturbed.
    if (!impl_->devices.count(intf)) {
        auto i = std::make_unique<Device>();
        i->name = intf;
        impl_->devices[intf] = std::move(i);
    }
    std::string name = intf + "," + std::to_string(primary) + (secondary >= 0 ? "," + std::to_string(secondary) : "");
    auto d = std::make_unique<Device>();
    d->name = name;
    d->engine = SimDevice::instrument(identity);
    impl_->devices[name] = std::move(d);
}

Instrument488 *Vxi11Server::engine(const std::string &name) {
    std::lock_guard g(impl_->m);
    return engine_of(impl_->devices, name);
}

// listen sets both ports before start returns and nothing changes them later, so they are read
// without m.
uint16_t Vxi11Server::port() const { return impl_->core_port; }
uint16_t Vxi11Server::abort_port() const { return impl_->async_port; }
void Vxi11Server::set_max_recv_size(uint32_t bytes) { impl_->max_recv = bytes; }
// 0 becomes 1, since reads limited to 0 bytes would never get through a message.
void Vxi11Server::set_reply_chunk(uint32_t bytes) { impl_->chunk = bytes ? bytes : 1; }

std::vector<Vxi11Server::Call> Vxi11Server::calls() {
    std::lock_guard g(impl_->m);
    return impl_->log.in_order();
}

void Vxi11Server::clear_calls() {
    std::lock_guard g(impl_->m);
    impl_->log.clear();
}

uint32_t Vxi11Server::core_connections() const { return impl_->core_accepted; }

size_t Vxi11Server::links() {
    std::lock_guard g(impl_->m);
    return impl_->links.size();
}

// With this on, a 5-byte reply read with room for 10 comes as 5 bytes with reason 0, and the next
// read gets no bytes and reason 4.
void Vxi11Server::end_in_empty_reply(bool on) { impl_->split_end = on; }
void Vxi11Server::slow_replies(uint32_t ms) { impl_->slow_ms = ms; }
void Vxi11Server::empty_reads(uint32_t count) { impl_->empty = count; }
void Vxi11Server::srq_handle_bytes(int32_t n) { impl_->handle_bytes = n; }
void Vxi11Server::stop() { impl_->shut_down(); }

// Only the core program is registered. Clients learn the async program's port from the reply to
// create_link.
bool register_vxi11(uint16_t port, std::string &why) {
    return claim_program(DEVICE_CORE, DEVICE_CORE_VERSION, port, "the VXI-11 core program", why);
}

// Leaves the entry alone when it names another port, so a server that has since claimed the
// program keeps it.
void unregister_vxi11(uint16_t port) { withdraw_program(DEVICE_CORE, DEVICE_CORE_VERSION, port); }

}  // namespace kdsim
