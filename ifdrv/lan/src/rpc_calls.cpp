/*
 * Runs one RPC and turns its outcome into an ierrno, with the reply's size held in bounds.
 * read_into and docmd_into hand clnt_call a reply record whose room or length the matching decoder
 * checks before it takes any data. A decoder that succeeds has consumed the dropped bytes as well,
 * so a long reply still counts as a completed call. Transport failures go through rpc_failure,
 * except that write_failure handles a write's timeout itself.
 */
#include "rpc_calls.h"

#include <algorithm>
#include <cstring>

#include "lan_lines.h"

namespace lan {
namespace {

constexpr uint32_t kReplySlack = 16u << 20;

// Reads and drops n bytes of the reply.
bool skip_bytes(XDR *x, uint32_t n) {
    char scratch[4096];
    while (n > 0) {
        uint32_t k = std::min<uint32_t>(n, sizeof scratch);
        if (!XDR_GETBYTES(x, scratch, k)) return false;
        n -= k;
    }
    return true;
}

uint32_t padded(uint32_t n) { return (n + 3u) & ~3u; }

}  // namespace

const struct timeval kCallTimeout = {25, 0};

bool_t xdr_read_reply(XDR *x, ReadReply *r) {
    u_int len = 0;
    if (!xdr_int(x, &r->error) || !xdr_int(x, &r->reason) || !xdr_u_int(x, &len)) return FALSE;
    if (len <= r->room) {
        if (len && !xdr_opaque(x, r->dest, len)) return FALSE;
        r->got = len;
        return TRUE;
    }
    // The subtraction cannot wrap, since len is above room here.
    if (len - r->room > kReplySlack) return FALSE;
    // TRUE with the flag set lets read_into report the size instead of a decoding failure. XDR
    // padding is dropped too: a length of 101 skips 104 bytes.
    r->oversized = true;
    return skip_bytes(x, padded(len));
}

bool_t xdr_docmd_reply(XDR *x, DocmdReply *r) {
    u_int len = 0;
    if (!xdr_int(x, &r->error) || !xdr_u_int(x, &len)) return FALSE;
    uint32_t keep = std::min<uint32_t>(len, r->length);
    if (len - keep > kReplySlack) return FALSE;
    r->data.resize(keep);
    if (keep && !XDR_GETBYTES(x, r->data.data(), keep)) return FALSE;
    // With length 5 and a reply of 10 bytes, 5 are kept and 12 - 5 = 7 skipped, padding included.
    return skip_bytes(x, padded(len) - keep);
}

int write_failure(CLIENT *c, enum clnt_stat st, const char *stub) {
    if (st != RPC_TIMEDOUT) return rpc_failure(c, st, stub);
    struct timeval tv = {-1, -1};
    if (clnt_control(c, CLGET_TIMEOUT, reinterpret_cast<char *>(&tv)) && tv.tv_sec == 0 && tv.tv_usec == 0)
        return I_ERR_TIMEOUT;  // a zero LAN timeout: no line
    lan_line(I_ERR_TIMEOUT, clnt_sperror(c, stub));
    return I_ERR_TIMEOUT;
}

int read_into(CLIENT *c, u_long proc, xdrproc_t encode_args, void *args, const char *stub, char *dest,
              uint32_t room, uint32_t *got, int32_t *reason) {
    ReadReply r;
    r.dest = dest;
    r.room = room;
    enum clnt_stat st = clnt_call(c, proc, encode_args, reinterpret_cast<caddr_t>(args),
                                  reinterpret_cast<xdrproc_t>(xdr_read_reply), reinterpret_cast<caddr_t>(&r),
                                  kCallTimeout);
    if (st != RPC_SUCCESS) return rpc_failure(c, st, stub);
    if (r.oversized) {
        lan_line(I_ERR_NORSRC, "returned buffer larger than buflen");
        return I_ERR_NORSRC;
    }
    *got = r.got;
    *reason = r.reason;
    return r.error;
}

int docmd_into(CLIENT *c, u_long proc, xdrproc_t encode_args, void *args, const char *stub, uint32_t length,
               void *data) {
    DocmdReply r;
    r.length = length;
    enum clnt_stat st = clnt_call(c, proc, encode_args, reinterpret_cast<caddr_t>(args),
                                  reinterpret_cast<xdrproc_t>(xdr_docmd_reply), reinterpret_cast<caddr_t>(&r),
                                  kCallTimeout);
    if (st != RPC_SUCCESS) return rpc_failure(c, st, stub);
    // The data is copied even when the reply carries an error. The check also keeps a null data
    // pointer out of memcpy when length is 0.
    if (!r.data.empty()) std::memcpy(data, r.data.data(), r.data.size());
    return r.error;
}

}  // namespace lan
