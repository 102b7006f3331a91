// The LAN driver core: the session and host connection records, the
// protocol table a LAN driver fills, and the calls the core's modules
// share.  The core is linked by every LAN driver (the gateway driver
// liblanlink31.so and the TCP/IP instrument driver libnetinst31.so),
// each with its own copy of the core's state; each driver supplies its
// protocol calls.
//
// Locks.  One global mutex per process (global.h) is held around every
// protocol call, every change of the handler count, of the host list and
// of the LAN timeout, and during the lock scan; it is recursive for its
// owner.  The open-session list has a small mutex of its own that is
// never held across a call out.  Session fields outside the handler
// counting and the lock scan are used by the entries without a lock.
#pragma once

#include <rpc/rpc.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vorba.h"
#include "winhost/wintypes.h"

namespace lan {

// Interface and session type codes of the records.
constexpr int32_t kIntfLan = VORBA_INTF_LAN;
constexpr int32_t kSessInterface = 1;
constexpr int32_t kSessDevice = 2;

struct Session;

// An interface SRQ connection: a link of its own on a host whose LAN
// device sessions an SRQ handler of a LAN interface session hears, with
// that interface session.  The connection is a session record that is not
// on the open-session list (intf_srq.h).
struct IntfSrqPair {
    std::shared_ptr<Session> connection;
    Session *intf = nullptr;  // the key: the LAN interface session
};

// One per server address, on the host list, owned by the core (connect.h).
struct HostRecord {
    std::string name;         // as the first session named it
    uint32_t address = 0;     // IPv4, network byte order
    CLIENT *core = nullptr;   // the core program's channel, none until made
    int core_socket = RPC_ANYSOCK;
    uint16_t core_port = 0;   // network byte order; 0 asks the host's port mapper
    CLIENT *async = nullptr;  // the async program's channel, none until made
    int async_socket = RPC_ANYSOCK;
    uint16_t abort_port = 0;  // network byte order, from every connect reply
    std::atomic<int32_t> refs{0};  // sessions that use the record (interface SRQ connections do not count)
    int32_t lan_devices = 0;  // LAN device sessions among them
    std::vector<IntfSrqPair> intf_srq;  // the interface SRQ connections on this host
    // Whether the protocol's callback channel to this computer was set up
    // over this connection (VXI-11's create_intr_chan); under the global
    // mutex.
    bool callback_channel = false;
    // Serialises the calls on the async channel.  Mend: abort takes this
    // lock and not the global mutex, which the call it is to end holds.
    std::mutex async_mutex;
};

// One per open session, from open to close.  The open-session list and
// every entry in progress hold it, so a close while a call still runs
// frees it only when that call has left.
struct Session {
    Session *self = nullptr;  // the record's own address while open
    bool has_host = false;    // false for the LAN interface session
    std::string host;         // the bracket text
    std::string remote;       // the remote text, "" when none was given
    int32_t lid = 0;          // the server's number for the link
    int32_t intftype = 0, sesstype = 0, primary = -1, secondary = -1, lu = 0;
    uint32_t max_transfer = 0;  // the most bytes of one protocol write
    HostRecord *host_record = nullptr;
    vorba_srq_handler srq = nullptr;
    void *srq_user = nullptr;
    vorba_intr_handler intr = nullptr;
    void *intr_user = nullptr;
    vorba_info *info = nullptr;
    std::atomic<int32_t> lock_count{0};  // nesting depth of this session's lock
    HANDLE lock_free = nullptr;  // manual reset, set while the session holds no lock
    DWORD lock_owner = 0;       // thread that took the lock
    std::atomic<bool> closed{false};
    // The handle the server's callbacks name the session by.  Mend: a
    // random 32-bit id, unique among the open sessions and interface SRQ
    // connections, never the record's address (sessions.h).
    uint32_t handle = 0;
    // An interface SRQ connection: the LAN interface session whose SRQ
    // handler its callbacks reach; null for every other record.
    std::weak_ptr<Session> srq_owner;
    // Handlers of this session running on the callback thread; close
    // waits for them (callback.h).
    std::mutex handler_mutex;
    std::condition_variable handler_done;
    int32_t handlers_running = 0;

    Session() = default;
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    ~Session();

    bool lan_interface() const { return intftype == kIntfLan && sesstype == kSessInterface; }
    bool lan_device() const { return intftype == kIntfLan && sesstype == kSessDevice; }
};

// What a connect reply gives.
struct ConnectReply {
    int32_t lid = 0, intftype = 0, sesstype = 0, primary = -1, secondary = -1, lu = 0;
    uint16_t abort_port = 0;  // host byte order
    uint32_t max_recv_size = 0;
};

// The callback address record a set-callback request carries (the wire
// form is the protocol's).
struct CallbackAddr {
    uint32_t address = 0;  // this computer's IPv4 address as a number (host byte order)
    uint16_t port = 0;     // the callback service's TCP port (host byte order)
    uint32_t program = 0, version = 0, family = 0;
    uint32_t procedure = 0;  // the protocol's SRQ or interrupt procedure
};

// The generic calls without data.
enum class Generic { kTrigger, kClear, kRemote, kLocal };

// A LAN driver's protocol: its program numbers and one call per
// procedure.  Every call returns an ierrno; all but lock and abort take
// the global mutex themselves (lock runs inside the lock scan, which holds
// it; abort uses the host's async lock).  A call on a session that is
// closing fails with I_ERR_IO without touching a channel.
struct Protocol {
    unsigned long core_program, async_program, version;
    int (*connect)(HostRecord &host, int32_t client_id, const char *device, ConnectReply &out);
    int (*disconnect)(HostRecord &host, int32_t lid);
    // *taken: the bytes the server took (0 after a failure).
    int (*write)(Session &s, uint32_t timeout, int32_t flags, const char *buf, uint32_t count, uint32_t *taken);
    // Reads at most room bytes into dest; *got and *reason from the reply
    // (0 after a failure).
    int (*read)(Session &s, int32_t flags, uint32_t timeout, int32_t termchar, char *dest, uint32_t room,
                uint32_t *got, int32_t *reason);
    int (*readstb)(Session &s, int32_t flags, uint32_t timeout, uint8_t *stb);
    int (*generic)(Session &s, Generic which, int32_t flags, uint32_t timeout);
    int (*lock)(Session &s, int32_t flags, uint32_t timeout);
    int (*unlock)(Session &s);
    int (*set_intr)(Session &s, int32_t reason, int32_t value);
    // Sends length bytes of data; the reply's data replaces at most length
    // bytes of it.
    int (*docmd)(Session &s, int32_t flags, uint32_t timeout, int32_t cmd, int32_t width, int32_t length,
                 void *data);
    int (*abort)(Session &s);
    // Enables (1) or disables (0) the server's callbacks of procedure
    // addr.procedure for the session's link, naming the session by handle
    // (4 bytes).  Takes the global mutex.
    int (*set_callback)(Session &s, int32_t enable, const CallbackAddr &addr, uint32_t handle);

    // The callback program the driver serves, its procedures for service
    // requests and interrupts, and its dispatcher.  The dispatcher runs on
    // the callback thread, decodes the call and hands it to deliver_srq or
    // deliver_intr (callback.h).
    unsigned long callback_program, callback_version, srq_procedure, intr_procedure;
    void (*callback_dispatch)(struct svc_req *request, SVCXPRT *transport);

    // The driver's own answers to docmd codes, asked before the core's
    // table once the size check and the automatic LAN timeout have run:
    // kCoreDocmd when the core's table is to answer the code, else the
    // result.  Null: the core's table answers every code.
    int (*own_docmd)(Session &s, int32_t flags, uint32_t timeout, int32_t code, int32_t length, int32_t width,
                     void *data);
};
constexpr int kCoreDocmd = -1;

// A read ends with I_ERR_IO after this many replies in a row that carry
// no bytes, no reason and no error (they make no progress).
constexpr int kEmptyReadReplies = 8;

// The driver's protocol, set once by its getentry before any open.
void set_protocol(const Protocol *p);
const Protocol &protocol();

// The entries of the core, for the driver's getentry (vorblan.cpp).
void fill_entries(vorba_table *table);

// A driver's getentry: sets its protocol, fills every slot but map and
// unmap, copies the card name (size bytes with its zero) and sets the
// interface type 9.  Null table or info are passed over.
void getentry(vorba_table *table, vorba_info *info, const Protocol *p, const char *cardname, size_t size);

}  // namespace lan
