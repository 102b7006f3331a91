// The gateway protocol's calls (programs 0x607AC core and 0x607AD async,
// version 1) over the stubs rpcgen makes from l_core.x.  Every call takes
// the global mutex (lock excepted: it runs inside the lock scan, which
// holds it), calls with the channel's own timeout, maps an RPC failure to
// an ierrno with the RPC run time's line, and gives the mutex back.
//
// Replies are decoded within a bound: a read reply's data goes straight
// into the caller's buffer when it fits the room; a longer one is read and
// dropped (I_ERR_NORSRC, "returned buffer larger than buflen"), up to
// kReplySlack bytes beyond the room, and past that the reply is
// undecodable (I_ERR_DATA).  A docmd reply replaces at most the caller's
// length of data; the rest, up to kReplySlack, is dropped.  Mend: the
// stubs' own decoders would allocate whatever length the server states.
#include <algorithm>
#include <cstring>
#include <vector>

#include "connect.h"
#include "global.h"
#include "ierrno.h"
#include "l_clbk.h"
#include "l_core.h"
#include "lan_driver.h"
#include "lan_lines.h"
#include "rpc_status.h"

namespace lan {
namespace {

constexpr uint32_t kReplySlack = 16u << 20;
// The stubs' fixed call timeout; the channel's own (CLSET_TIMEOUT) governs.
const struct timeval kCallTimeout = {25, 0};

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

struct ReadReply {
    char *dest;
    uint32_t room;
    int error = 0;
    int reason = 0;
    uint32_t got = 0;
    bool oversized = false;
};

bool_t xdr_read_reply(XDR *x, ReadReply *r) {
    u_int len = 0;
    if (!xdr_int(x, &r->error) || !xdr_int(x, &r->reason) || !xdr_u_int(x, &len)) return FALSE;
    if (len <= r->room) {
        if (len && !xdr_opaque(x, r->dest, len)) return FALSE;
        r->got = len;
        return TRUE;
    }
    if (len - r->room > kReplySlack) return FALSE;
    r->oversized = true;
    return skip_bytes(x, padded(len));
}

struct DocmdReply {
    uint32_t length;  // the caller's
    int error = 0;
    std::vector<char> data;
};

bool_t xdr_docmd_reply(XDR *x, DocmdReply *r) {
    u_int len = 0;
    if (!xdr_int(x, &r->error) || !xdr_u_int(x, &len)) return FALSE;
    uint32_t keep = std::min<uint32_t>(len, r->length);
    if (len - keep > kReplySlack) return FALSE;
    r->data.resize(keep);
    if (keep && !XDR_GETBYTES(x, r->data.data(), keep)) return FALSE;
    return skip_bytes(x, padded(len) - keep);
}

// Runs f(channel) on the session's core channel, with the global mutex
// taken when take is set.
template <class F>
int on_core(Session &s, bool take, F &&f) {
    if (take)
        if (int err = take_global()) return err;
    int r = I_ERR_IO;
    if (!s.closed && s.host_record && s.host_record->core) {
        NoSigpipe quiet;
        r = f(s.host_record->core);
    }
    if (take) {
        int g = give_global();
        if (!r && g) r = g;
    }
    return r;
}

int connect_call(HostRecord &h, int32_t client_id, const char *device, ConnectReply &out) {
    if (int err = take_global()) return err;
    lan_connect_parms p = {client_id, const_cast<char *>(device)};
    lan_connect_resp resp;
    std::memset(&resp, 0, sizeof resp);
    int r;
    {
        NoSigpipe quiet;
        enum clnt_stat st = lan_connect_1(&p, &resp, h.core);
        r = st == RPC_SUCCESS ? resp.error : rpc_failure(h.core, st, "lan_connect_1");
    }
    if (r == 0 || resp.error) {
        out.lid = static_cast<int32_t>(resp.lid);
        out.intftype = resp.intftype;
        out.sesstype = resp.sesstype;
        out.primary = resp.primary;
        out.secondary = resp.secondary;
        out.lu = resp.lu;
        out.abort_port = resp.abort_port;
        out.max_recv_size = static_cast<uint32_t>(resp.max_recv_size);
    }
    int g = give_global();
    return r ? r : g;
}

int disconnect_call(HostRecord &h, int32_t lid) {
    if (!h.core) return I_ERR_IO;
    if (int err = take_global()) return err;
    long id = lid;
    lan_error_resp resp = {};
    int r;
    {
        NoSigpipe quiet;
        enum clnt_stat st = lan_disconnect_1(&id, &resp, h.core);
        r = st == RPC_SUCCESS ? resp.error : rpc_failure(h.core, st, "lan_disconnect_1");
    }
    int g = give_global();
    return r ? r : g;
}

int write_call(Session &s, uint32_t timeout, int32_t flags, const char *buf, uint32_t count, uint32_t *taken) {
    *taken = 0;
    return on_core(s, true, [&](CLIENT *c) {
        lan_write_parms p = {s.lid, timeout, flags, {count, const_cast<char *>(buf)}};
        lan_write_resp resp = {};
        enum clnt_stat st = lan_write_1(&p, &resp, c);
        if (st == RPC_SUCCESS) {
            *taken = static_cast<uint32_t>(std::min<u_long>(resp.size, count));
            return resp.error;
        }
        if (st == RPC_TIMEDOUT) {
            struct timeval tv = {-1, -1};
            if (clnt_control(c, CLGET_TIMEOUT, reinterpret_cast<char *>(&tv)) && tv.tv_sec == 0 && tv.tv_usec == 0)
                return I_ERR_TIMEOUT;  // a zero LAN timeout: no line
            lan_line(I_ERR_TIMEOUT, clnt_sperror(c, "lan_write_1"));
            return I_ERR_TIMEOUT;
        }
        return rpc_failure(c, st, "lan_write_1");
    });
}

int read_call(Session &s, int32_t flags, uint32_t timeout, int32_t termchar, char *dest, uint32_t room,
              uint32_t *got, int32_t *reason) {
    *got = 0;
    *reason = 0;
    return on_core(s, true, [&](CLIENT *c) {
        lan_read_parms p = {s.lid, room, timeout, flags, static_cast<char>(termchar)};
        ReadReply r;
        r.dest = dest;
        r.room = room;
        enum clnt_stat st = clnt_call(c, LAN_READ, reinterpret_cast<xdrproc_t>(xdr_lan_read_parms),
                                      reinterpret_cast<caddr_t>(&p), reinterpret_cast<xdrproc_t>(xdr_read_reply),
                                      reinterpret_cast<caddr_t>(&r), kCallTimeout);
        if (st != RPC_SUCCESS) return rpc_failure(c, st, "lan_read_1");
        if (r.oversized) {
            lan_line(I_ERR_NORSRC, "returned buffer larger than buflen");
            return I_ERR_NORSRC;
        }
        *got = r.got;
        *reason = r.reason;
        return r.error;
    });
}

int readstb_call(Session &s, int32_t flags, uint32_t timeout, uint8_t *stb) {
    return on_core(s, true, [&](CLIENT *c) {
        lan_generic_parms p = {s.lid, flags, timeout};
        lan_readstb_resp resp = {};
        enum clnt_stat st = lan_readstb_1(&p, &resp, c);
        if (st != RPC_SUCCESS) return rpc_failure(c, st, "lan_readstb_1");
        *stb = resp.stb;
        return resp.error;
    });
}

int generic_call(Session &s, Generic which, int32_t flags, uint32_t timeout) {
    return on_core(s, true, [&](CLIENT *c) {
        lan_generic_parms p = {s.lid, flags, timeout};
        lan_error_resp resp = {};
        enum clnt_stat st;
        const char *stub;
        switch (which) {
        case Generic::kTrigger: st = lan_trigger_1(&p, &resp, c), stub = "lan_trigger_1"; break;
        case Generic::kClear: st = lan_clear_1(&p, &resp, c), stub = "lan_clear_1"; break;
        case Generic::kRemote: st = lan_remote_1(&p, &resp, c), stub = "lan_remote_1"; break;
        default: st = lan_local_1(&p, &resp, c), stub = "lan_local_1"; break;
        }
        return st == RPC_SUCCESS ? resp.error : rpc_failure(c, st, stub);
    });
}

int lock_call(Session &s, int32_t flags, uint32_t timeout) {
    return on_core(s, false, [&](CLIENT *c) {
        lan_lock_parms p = {s.lid, flags, timeout};
        lan_error_resp resp = {};
        enum clnt_stat st = lan_lock_1(&p, &resp, c);
        return st == RPC_SUCCESS ? resp.error : rpc_failure(c, st, "lan_lock_1");
    });
}

int unlock_call(Session &s) {
    return on_core(s, true, [&](CLIENT *c) {
        long id = s.lid;
        lan_error_resp resp = {};
        enum clnt_stat st = lan_unlock_1(&id, &resp, c);
        return st == RPC_SUCCESS ? resp.error : rpc_failure(c, st, "lan_unlock_1");
    });
}

int set_intr_call(Session &s, int32_t reason, int32_t value) {
    return on_core(s, true, [&](CLIENT *c) {
        lan_intr_cond_parms p = {s.lid, reason, value};
        lan_error_resp resp = {};
        enum clnt_stat st = lan_set_intr_cond_1(&p, &resp, c);
        return st == RPC_SUCCESS ? resp.error : rpc_failure(c, st, "lan_set_intr_cond_1");
    });
}

int docmd_call(Session &s, int32_t flags, uint32_t timeout, int32_t cmd, int32_t width, int32_t length,
               void *data) {
    const uint32_t n = length > 0 ? static_cast<uint32_t>(length) : 0;
    return on_core(s, true, [&](CLIENT *c) {
        lan_docmd_parms p = {s.lid, flags, timeout, cmd, FALSE, width, {n, static_cast<char *>(data)}};
        DocmdReply r;
        r.length = n;
        enum clnt_stat st = clnt_call(c, LAN_DOCMD, reinterpret_cast<xdrproc_t>(xdr_lan_docmd_parms),
                                      reinterpret_cast<caddr_t>(&p), reinterpret_cast<xdrproc_t>(xdr_docmd_reply),
                                      reinterpret_cast<caddr_t>(&r), kCallTimeout);
        if (st != RPC_SUCCESS) return rpc_failure(c, st, "lan_docmd_1");
        if (!r.data.empty()) std::memcpy(data, r.data.data(), r.data.size());
        return r.error;
    });
}

int abort_call(Session &s) {
    HostRecord *h = s.host_record;
    if (!h) return I_ERR_IO;
    std::lock_guard g(h->async_mutex);
    if (!h->async) return I_ERR_IO;
    long id = s.lid;
    lan_error_resp resp = {};
    NoSigpipe quiet;
    enum clnt_stat st = lan_abort_1(&id, &resp, h->async);
    return st == RPC_SUCCESS ? resp.error : rpc_failure(h->async, st, "lan_abort_1");
}

int set_callback_call(Session &s, int32_t enable, const CallbackAddr &a, uint32_t handle) {
    return on_core(s, true, [&](CLIENT *c) {
        char bytes[4];
        std::memcpy(bytes, &handle, 4);
        lan_set_callback_parms p = {};
        p.lid = s.lid;
        p.enable = enable;
        p.addr = {a.address, a.port, a.program, a.version, static_cast<lan_family>(a.family), a.procedure};
        p.handle = {4, bytes};
        lan_error_resp resp = {};
        enum clnt_stat st = lan_set_callback_1(&p, &resp, c);
        return st == RPC_SUCCESS ? resp.error : rpc_failure(c, st, "lan_set_callback_1");
    });
}

}  // namespace

void gateway_callback(struct svc_req *request, SVCXPRT *transport);

extern const Protocol kGatewayProtocol = {
    LAN_CORE,     LAN_ASYNC,    LAN_CORE_VERSION, connect_call,  disconnect_call, write_call, read_call,
    readstb_call, generic_call, lock_call,        unlock_call,   set_intr_call,   docmd_call, abort_call,
    set_callback_call, LAN_CLBK, LAN_CLBK_VERSION, LAN_SRQ, LAN_INTR, gateway_callback,
};

}  // namespace lan
