// The simulated LAN servers' request decoding: the bytes arrive on a
// connection as a client would send them, are framed into records, each
// call header is parsed and its arguments decoded as the procedure's
// request of either protocol (the gateway's and VXI-11's).  Properties: no
// counted field decodes longer than its record, a refused decode keeps
// nothing (the leak check), and the framing takes no record above its
// limit.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "fuzz_util.h"
#include "l_core.h"
#include "rpc_wire.h"
#include "std_core.h"

namespace {

using kdsim::lanwire::CallHeader;
using kdsim::lanwire::decode;

// Decodes the arguments as T with proc (tail_at: the trailing counted
// field's length word) and checks the counted length n_of gives.
template <class T, class N>
void try_decode(const std::vector<uint8_t> &rec, const CallHeader &h, xdrproc_t proc, long tail_at, N n_of) {
    // The decoded value lives on the stack; only what proc allocates behind its pointers is on the
    // heap.
    T args;
    // No xdr_free on this path, so a decode that returns false must already have released whatever
    // it allocated, or the leak check reports it.
    if (!decode(rec, h.args_offset, proc, &args, tail_at)) return;
    // The count has to be taken before xdr_free, since n_of may follow a pointer that the free
    // releases.
    const size_t n = n_of(args);
    FUZZ_CHECK(n <= rec.size(), "a counted field of %zu bytes in a record of %zu", n, rec.size());
    xdr_free(proc, reinterpret_cast<char *>(&args));
}

// The program number is not consulted: each parsed call comes here, and proc modulo 8 spreads
// arbitrary procedure numbers over the eight argument types, so 2 and 10 both decode as
// lan_docmd_parms.
void gateway_request(const std::vector<uint8_t> &rec, const CallHeader &h) {
    // For types with no counted field to check: the size test passes trivially, but the decode and
    // the free still run.
    auto none = [](auto &) { return size_t{0}; };
    switch (h.proc % 8) {
    case 0:
        // XDR items take multiples of four bytes, so 4 puts one word ahead of the string's length
        // word. strlen stops at an embedded NUL and may give less than that length word.
        try_decode<lan_connect_parms>(rec, h, reinterpret_cast<xdrproc_t>(xdr_lan_connect_parms), 4,
                                      [](lan_connect_parms &p) { return p.device ? std::strlen(p.device) : 0; });
        break;
    case 1:
        try_decode<lan_write_parms>(rec, h, reinterpret_cast<xdrproc_t>(xdr_lan_write_parms), 12,
                                    [](lan_write_parms &p) { return size_t{p.data.data_len}; });
        break;
    case 2:
        try_decode<lan_docmd_parms>(rec, h, reinterpret_cast<xdrproc_t>(xdr_lan_docmd_parms), 24,
                                    [](lan_docmd_parms &p) { return size_t{p.data.data_len}; });
        break;
    case 3:
        // The handle is counted too, but its place is not passed (-1); its length is still
        // compared with the record's size.
        try_decode<lan_set_callback_parms>(rec, h, reinterpret_cast<xdrproc_t>(xdr_lan_set_callback_parms), -1,
                                           [](lan_set_callback_parms &p) { return size_t{p.handle.handle_len}; });
        break;
    case 4: try_decode<lan_read_parms>(rec, h, reinterpret_cast<xdrproc_t>(xdr_lan_read_parms), -1, none); break;
    case 5: try_decode<lan_intr_cond_parms>(rec, h, reinterpret_cast<xdrproc_t>(xdr_lan_intr_cond_parms), -1, none); break;
    case 6: try_decode<lan_lock_parms>(rec, h, reinterpret_cast<xdrproc_t>(xdr_lan_lock_parms), -1, none); break;
    default: try_decode<lan_generic_parms>(rec, h, reinterpret_cast<xdrproc_t>(xdr_lan_generic_parms), -1, none);
    }
}

// The case numbers are not the protocol's own: VXI-11's device_write, procedure 11, lands on 11 %
// 8 = 3 and decodes as Device_EnableSrqParms.
void vxi11_request(const std::vector<uint8_t> &rec, const CallHeader &h) {
    auto none = [](auto &) { return size_t{0}; };
    switch (h.proc % 8) {
    case 0:
        try_decode<Create_LinkParms>(rec, h, reinterpret_cast<xdrproc_t>(xdr_Create_LinkParms), 12,
                                     [](Create_LinkParms &p) { return p.device ? std::strlen(p.device) : 0; });
        break;
    case 1:
        try_decode<Device_WriteParms>(rec, h, reinterpret_cast<xdrproc_t>(xdr_Device_WriteParms), 16,
                                      [](Device_WriteParms &p) { return size_t{p.data.data_len}; });
        break;
    case 2:
        // Seven four-byte words come before data_in, hence 28; an offset that disagrees with the
        // XDR layout would point decode at the wrong word.
        try_decode<Device_DocmdParms>(rec, h, reinterpret_cast<xdrproc_t>(xdr_Device_DocmdParms), 28,
                                      [](Device_DocmdParms &p) { return size_t{p.data_in.data_in_len}; });
        break;
    case 3:
        try_decode<Device_EnableSrqParms>(rec, h, reinterpret_cast<xdrproc_t>(xdr_Device_EnableSrqParms), -1,
                                          [](Device_EnableSrqParms &p) { return size_t{p.handle.handle_len}; });
        break;
    case 4: try_decode<Device_ReadParms>(rec, h, reinterpret_cast<xdrproc_t>(xdr_Device_ReadParms), -1, none); break;
    case 5: try_decode<Device_RemoteFunc>(rec, h, reinterpret_cast<xdrproc_t>(xdr_Device_RemoteFunc), -1, none); break;
    case 6: try_decode<Device_LockParms>(rec, h, reinterpret_cast<xdrproc_t>(xdr_Device_LockParms), -1, none); break;
    default: try_decode<Device_GenericParms>(rec, h, reinterpret_cast<xdrproc_t>(xdr_Device_GenericParms), -1, none);
    }
}

}  // namespace

// Everything runs on one thread: the input is sent whole, the sending end closed, and only then
// are records read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    // Nothing drains the socket during the send, so the buffer is asked to hold the whole input
    // with 4096 bytes to spare.
    int room = static_cast<int>(size) + 4096;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    // An empty input sends nothing and the reader meets the end at once. A short send aborts,
    // because the records read would no longer be those of the input.
    if (size && ::send(fds[0], data, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) std::abort();
    ::close(fds[0]);
    std::vector<uint8_t> rec;
    // With the sending end closed, reading past the last byte finds the end of the stream instead
    // of blocking.
    while (kdsim::lanwire::read_record(fds[1], rec)) {
        FUZZ_CHECK(rec.size() <= kdsim::lanwire::kMaxRecord, "a record of %zu bytes", rec.size());
        CallHeader h;
        // A record without a usable call header is skipped, and the loop goes on to the next one.
        if (!kdsim::lanwire::parse_call(rec, h)) continue;
        // Equality is allowed: a call may end right after its header, leaving no argument bytes.
        FUZZ_CHECK(h.args_offset <= rec.size(), "arguments at %zu of %zu", h.args_offset, rec.size());
        gateway_request(rec, h);
        vxi11_request(rec, h);
    }
    ::close(fds[1]);
    return 0;
}
