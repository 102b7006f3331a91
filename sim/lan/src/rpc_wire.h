// The ONC RPC wire of the simulated gateway: record-marked messages on a
// TCP stream (RFC 5531), call headers and accepted or denied replies.
#pragma once

#include <rpc/rpc.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kdsim::lanwire {

// The largest request record the server takes; a larger one closes the
// connection.
constexpr size_t kMaxRecord = 32u << 20;

// Reads one whole record (all its fragments) from fd into out; false at
// the end of the stream, on an error or for a record above kMaxRecord.
// What it holds grows with the bytes received, whatever length a fragment
// claims.
bool read_record(int fd, std::vector<uint8_t> &out);

// Writes the pieces as one record of one fragment; false when the peer
// is gone (never raises SIGPIPE).
struct Piece {
    const void *data;
    size_t size;
};
bool write_record(int fd, const Piece *pieces, size_t count);

struct CallHeader {
    uint32_t xid = 0, prog = 0, vers = 0, proc = 0;
    size_t args_offset = 0;  // where the arguments begin in the record
};

// Parses a call message's header; false for one that is not a call of
// RPC version 2 or whose credentials do not fit.
bool parse_call(const std::vector<uint8_t> &record, CallHeader &out);

// Reply headers.
enum AcceptStat : uint32_t { kSuccess = 0, kProgUnavail = 1, kProgMismatch = 2, kProcUnavail = 3, kGarbageArgs = 4 };
// An accepted reply's header with the status (for kProgMismatch the
// version range 1-1 follows).
std::vector<uint8_t> accepted(uint32_t xid, AcceptStat stat);
// A reply denied for bad credentials.
std::vector<uint8_t> denied(uint32_t xid);

// Big-endian 32-bit words.
void put_u32(std::vector<uint8_t> &out, uint32_t v);

// A listening TCP socket on 127.0.0.1:port (0: a free port), its port in
// bound; -1 with the reason in err.
int listen_loopback(uint16_t port, uint16_t &bound, std::string &err);

// Whether the counted field (opaque or string) whose length is the word
// at byte `at` of the arguments at off fits the bytes that follow it.
bool counted_fits(const std::vector<uint8_t> &rec, size_t off, size_t at);

// Decodes the arguments at off of a call record into *out (cleared first).
// When they end in a counted field (its length word at byte tail_at, -1:
// none), a length beyond the record is refused before the XDR routine
// would allocate it.  What a failed decode took is released.
template <class T>
bool decode(const std::vector<uint8_t> &rec, size_t off, xdrproc_t proc, T *out, long tail_at = -1) {
    std::memset(out, 0, sizeof *out);
    if (tail_at >= 0 && !counted_fits(rec, off, static_cast<size_t>(tail_at))) return false;
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char *>(const_cast<uint8_t *>(rec.data())) + off,
                  static_cast<u_int>(rec.size() - off), XDR_DECODE);
    bool ok = proc(&x, out);
    xdr_destroy(&x);
    if (!ok) {
        xdr_free(proc, reinterpret_cast<char *>(out));
        std::memset(out, 0, sizeof *out);
    }
    return ok;
}

// Encodes *v into at most cap bytes.
template <class T>
std::vector<uint8_t> encode(xdrproc_t proc, T *v, size_t cap) {
    std::vector<uint8_t> b(cap);
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char *>(b.data()), static_cast<u_int>(cap), XDR_ENCODE);
    proc(&x, v);
    b.resize(xdr_getpos(&x));
    xdr_destroy(&x);
    return b;
}

// Writes a reply with only a header of that status; false when the peer is
// gone.
bool reply_status(int fd, uint32_t xid, AcceptStat stat);
// Writes a successful reply carrying the encoded body; false when the peer
// is gone.
bool reply(int fd, uint32_t xid, const std::vector<uint8_t> &body);
// Writes a successful read reply: error, reason and data as counted
// opaque bytes; false when the peer is gone.
bool reply_read(int fd, uint32_t xid, int32_t error, int32_t reason, const std::string &data);

}  // namespace kdsim::lanwire
