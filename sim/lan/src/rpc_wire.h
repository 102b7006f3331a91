// The ONC RPC wire of the simulated gateway: record-marked messages on a
// TCP stream (RFC 5531), call headers and accepted or denied replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kdsim::lanwire {

// The largest request record the server takes; a larger one closes the
// connection.
constexpr size_t kMaxRecord = 32u << 20;

// Reads one whole record (all its fragments) from fd into out; false at
// the end of the stream, on an error or for a record above kMaxRecord.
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

}  // namespace kdsim::lanwire
