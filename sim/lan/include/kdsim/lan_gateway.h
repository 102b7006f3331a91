// The simulated LAN gateway: a server of the gateway protocol's core
// program (0x607AC) and async program (0x607AD), version 1, over ONC RPC
// on TCP, listening on 127.0.0.1 only.  Behind it sit simulated devices
// run by the IEEE 488.2 message engine (kdsim/instrument488.h), each
// known by the remote name a client connects to ("kdib7,5"), and the
// interfaces they are on ("kdib7").
//
// Protocol.  connect makes a link on a named device or interface (an
// unknown name: error 3, Bad address; a name above kMaxDeviceName bytes
// error 5, parameter error); write feeds the device's engine,
// whose replies queue as messages; read takes from the first queued
// message at most the requested count, stopping after the termination
// character when the read flags enable it, with END at a message's end
// (reasons 1 count, 2 termination character, 4 END), and waits for a reply
// at most the I/O timeout (0 no limit; then error 15); an abort on the
// async program ends a waiting read of that link with error 23.  Device
// locks belong to links: another link's lock gives 11, or with flag 1 a
// wait until the lock timeout (15); unlock of a link that holds none 12;
// a disconnect releases its lock.  Interface links answer write, read and
// readstb with 8.  docmd 5 answers the status byte as one 32-bit value,
// 15 two 16-bit numbers {1, 0}, 16 a 16-bit 0, 18 nothing; other codes 8.
//
// Callbacks.  set-callback (procedure 20) enables or disables, per link,
// the client's callbacks of procedure 30 (service requests) or 31
// (interrupts) at the address record it sends, naming the link by its
// handle.  A device's request for service (the 488.2 engine's RQS, for
// example *SRE 16 and a queued reply) calls 30 back once per rising edge
// for every link on it that enabled it; a LAN device's (interface type 9,
// session type 2) also for every interface SRQ connection (a link on the
// empty name) made over the same client connection.  set-intr-cond
// (21) with a non-zero value calls 31 back at once with its reason and
// value when the link enabled interrupts.  Each callback is one call over
// a TCP connection of its own, sent after the reply of the request that
// caused it and never answered.
//
// Threads.  One accepting thread per program and one thread per
// connection; every call may be made from any thread; stop() (and the
// destructor) close the listeners and every connection and join them.
// Waits use the host clock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kdsim/call_ring.h"
#include "kdsim/instrument488.h"

namespace kdsim {

class LanGateway {
public:
    // Gateway procedure numbers, as the call log records them.
    enum Proc : uint32_t {
        kConnect = 10, kWrite, kRead, kReadstb, kTrigger, kClear, kRemote, kLocal, kLock, kUnlock,
        kSetCallback, kSetIntrCond, kDocmd, kDisconnect,
        kAbort = 100  // the async program's procedure 1
    };

    // One call the server received, in order.
    struct Call {
        uint32_t proc;
        int32_t lid;
        uint32_t size;   // write: bytes sent; read: request size; docmd: bytes of data
        int32_t flags;
        int32_t cmd;     // docmd: the code
    };

    // Starts the server on 127.0.0.1:port (0: a free port), the async
    // program on a free port.  Null with the reason in *err (when given)
    // when a socket cannot be had.
    static std::unique_ptr<LanGateway> start(uint16_t port = 0, std::string *err = nullptr);
    ~LanGateway();
    LanGateway(const LanGateway &) = delete;
    LanGateway &operator=(const LanGateway &) = delete;

    // Adds the GPIB interface intf (logical unit lu) and a 488.2 device on
    // it at primary (remote names "<intf>" and "<intf>,<primary>"), the
    // device answering *IDN? with identity when that is not empty.
    void add_gpib(const std::string &intf, int32_t lu, int32_t primary, const std::string &identity);
    // Adds a device that sits on the LAN itself (interface type 9, session
    // type 2).
    void add_lan_device(const std::string &name, int32_t lu, const std::string &identity);
    // The engine of a device, null for an unknown name.
    Instrument488 *engine(const std::string &name);

    uint16_t port() const;
    uint16_t abort_port() const;
    // The maximum receive size every connect reply states (default 4096).
    void set_max_recv_size(uint32_t bytes);

    // The latest kLoggedCalls calls (kdsim/call_ring.h), oldest first.
    std::vector<Call> calls();
    void clear_calls();
    // Writes one line per call to out (null: none); out must stay open
    // until the server is stopped or another is set.
    void set_log(FILE *out);

    // Fault knobs; each holds until changed.
    void oversize_reads(uint32_t extra_bytes);     // read replies carry this many bytes beyond the request
    void unavailable(uint32_t proc);               // PROC_UNAVAIL for this procedure (0: none)
    void drop_connection_on(uint32_t proc);        // close the connection when it arrives (0: none)
    void garbage_reply_on(uint32_t proc);          // an undecodable reply (0: none)
    void deny_on(uint32_t proc);                   // an authentication error (0: none)
    void silent_on(uint32_t proc);                 // recorded and never answered (0: none)
    void slow_replies(uint32_t ms);                // every reply waits this long first
    void writes_take_nothing(bool on);             // write replies take 0 bytes, no error
    void short_docmd_replies(int32_t bytes);       // docmd replies carry at most this many bytes (-1: off)
    void lock_errors(int32_t lock_error, int32_t unlock_error);  // 0: none
    void callback_handle_bytes(int32_t bytes);     // callbacks carry only this many handle bytes (-1: all)
    void callback_wrong_handle(bool on);           // callbacks name a handle no link gave
    void callbacks_twice(bool on);                 // every callback is sent twice in a row
    void callback_source(uint32_t address);        // callbacks come from this local IPv4 address (host order; 0: any)

    // Core program connections accepted so far.
    uint32_t core_connections() const;
    // The callback address of the latest set-callback (host byte order;
    // zeros before any).
    struct CallbackAddress {
        uint32_t address;
        uint16_t port;
    };
    CallbackAddress callback_address();

    // Ends the server as a killed one would: every connection closes at
    // once, nothing more is answered.
    void stop();

    struct Impl;

private:
    explicit LanGateway(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The port mapper on 127.0.0.1: whether it answers its null procedure
// (within timeout_ms), and the gateway's core program registered with it
// or withdrawn when it names port (see kdsim/port_mapper.h; false with the
// reason in why).
bool port_mapper_answers(uint32_t timeout_ms = 2000);
bool register_gateway(uint16_t port, std::string &why);
void unregister_gateway(uint16_t port);
// The port the port mapper gives for the gateway's core program, 0 when
// none is registered.
uint16_t registered_gateway_port();
// For tests that need the port mapper: true when it answers; else, when
// this process may (it runs as root and rpcbind is installed), starts
// rpcbind as CI does and asks again; false with the reason in why.
bool ensure_port_mapper(std::string &why);

}  // namespace kdsim
