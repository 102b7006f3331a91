// The simulated VXI-11 instrument server: DEVICE_CORE (0x0607AF) and
// DEVICE_ASYNC (0x0607B0), version 1, over ONC RPC on TCP, listening on
// 127.0.0.1 only, as the TCP/IP instrument protocol's standard defines
// them.  It stands for a LAN instrument ("inst0") and a LAN-to-GPIB
// gateway ("gpib0", its instruments "gpib0,<p>" and "gpib0,<p>,<s>"),
// each instrument run by the IEEE 488.2 message engine.
//
// Protocol.  create_link on a known name makes a link (an unknown name:
// error 3; a name above kMaxDeviceName bytes error 5, parameter error;
// the empty name a link without a device, which hears the LAN
// instruments' service requests of its client connection); lockDevice
// takes the lock, waiting lock_timeout.  device_write feeds the engine,
// END (flag 8) ending the message as a line feed does (a message whose
// bytes were all read but whose END is still to come is dropped first); device_read waits at most io_timeout for a reply
// (error 15) and gives at most min(requestSize, reply chunk) bytes, with
// reason 1 when requestSize bytes were given, 2 after termChar when flag
// 0x80 asks for it, 4 only with the message's last byte.  Locks belong to
// links: another link's lock gives 11, or with flag 1 a wait of at most
// lock_timeout (15); unlock without the lock 12.  device_readstb is a
// serial poll; trigger, clear (which also drops the replies), remote and
// local act on the instrument; the gateway link answers device_docmd
// 0x20000 (send command, its bytes recorded) and 0x20010 (IFC), every
// other code 8; instrument links answer I/O, the gateway link gives 8 for
// write, read and readstb.  device_abort on the async channel ends a
// waiting read of the link with error 23.
//
// Service requests.  create_intr_chan keeps the client's interrupt
// channel address for its connection (destroy_intr_chan forgets it);
// device_enable_srq switches a link's service requests with its handle.
// Each rising edge of an instrument's request for service (the 488.2
// engine's RQS) calls device_intr_srq (30) with the handle of every link
// on it that enabled them, over a TCP connection of its own, after the
// reply of the request that caused it.
//
// Threads.  One accepting thread per program, one thread per connection;
// every member may be called from any thread; stop() and the destructor
// close everything and join.  Waits use the host clock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kdsim/call_ring.h"
#include "kdsim/instrument488.h"

namespace kdsim {

class Vxi11Server {
public:
    enum Proc : uint32_t {
        kCreateLink = 10, kWrite, kRead, kReadstb, kTrigger, kClear, kRemote, kLocal, kLock, kUnlock,
        kEnableSrq, kDocmd = 22, kDestroyLink, kCreateIntrChan = 25, kDestroyIntrChan,
        kAbort = 100  // DEVICE_ASYNC's device_abort
    };

    // One call received, in order.
    struct Call {
        uint32_t proc;
        int32_t lid;
        uint32_t size;         // write: bytes; read: requestSize; docmd: bytes of data_in
        int32_t flags;         // enable_srq: enable
        uint32_t io_timeout, lock_timeout;
        int32_t cmd;           // docmd: cmd
        int32_t datasize;      // docmd: datasize
        std::string data;      // docmd: data_in; create_link: the device name; enable_srq: the handle
    };

    // Starts on 127.0.0.1:port (0: a free port) with the abort channel on
    // a free port; null with the reason in *err when a socket cannot be
    // had.
    static std::unique_ptr<Vxi11Server> start(uint16_t port = 0, std::string *err = nullptr);
    ~Vxi11Server();
    Vxi11Server(const Vxi11Server &) = delete;
    Vxi11Server &operator=(const Vxi11Server &) = delete;

    // Adds the LAN instrument name ("inst0").
    void add_instrument(const std::string &name, const std::string &identity);
    // Adds the gateway's interface name ("gpib0") and an instrument on it
    // at primary (and secondary, -1 none).
    void add_gpib(const std::string &intf, int32_t primary, int32_t secondary, const std::string &identity);
    Instrument488 *engine(const std::string &name);

    uint16_t port() const;
    uint16_t abort_port() const;
    void set_max_recv_size(uint32_t bytes);   // create_link's maxRecvSize (default 1024)
    void set_reply_chunk(uint32_t bytes);     // the most bytes of one device_read reply (default 1024)

    // The latest kLoggedCalls calls (kdsim/call_ring.h), oldest first.
    std::vector<Call> calls();
    void clear_calls();
    // Core connections accepted so far; links open now.
    uint32_t core_connections() const;
    size_t links();

    // Knobs; each holds until changed.
    void end_in_empty_reply(bool on);   // END comes in an empty reply of its own after a message's bytes
    void slow_replies(uint32_t ms);     // every reply waits this long first
    void empty_reads(uint32_t count);   // the next count reads answer 0 bytes, reason 0, no error
    void srq_handle_bytes(int32_t n);   // device_intr_srq carries only n handle bytes (-1: all)

    void stop();

    struct Impl;

private:
    explicit Vxi11Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// DEVICE_CORE registered with the port mapper on 127.0.0.1 at port, or
// withdrawn when it names port (see kdsim/port_mapper.h; false with the
// reason in why).
bool register_vxi11(uint16_t port, std::string &why);
void unregister_vxi11(uint16_t port);

}  // namespace kdsim
