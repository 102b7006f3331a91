// The gateway protocol's calls (programs 0x607AC core and 0x607AD async,
// version 1) over the stubs rpcgen makes from l_core.x.  Every call takes
// the global mutex (lock excepted: it runs inside the lock scan, which
// holds it), calls with the channel's own timeout, maps an RPC failure to
// an ierrno with the RPC run time's line, and gives the mutex back.
//
// The call rules every protocol shares are in rpc_calls.h.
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
#include "rpc_calls.h"

namespace lan {
namespace {

// Uses on_host because no link exists yet to build a session call on. RPC success only means a
// reply arrived; the server's own verdict is resp.error, and out is filled even when that is
// non-zero, so a caller must test the result first.
int connect_call(HostRecord &h, int32_t client_id, const char *device, ConnectReply &out) {
    return on_host(h, [&](CLIENT *c) {
        lan_connect_parms p = {client_id, const_cast<char *>(device)};
        lan_connect_resp resp;
        std::memset(&resp, 0, sizeof resp);
        enum clnt_stat st = lan_connect_1(&p, &resp, c);
        if (st != RPC_SUCCESS) return rpc_failure(c, st, "lan_connect_1");
        out.lid = static_cast<int32_t>(resp.lid);
        out.intftype = resp.intftype;
        out.sesstype = resp.sesstype;
        out.primary = resp.primary;
        out.secondary = resp.secondary;
        out.lu = resp.lu;
        // Kept in host byte order here, while HostRecord::abort_port is in network byte order, so
        // the value must be converted before it is stored there.
        out.abort_port = resp.abort_port;
        out.max_recv_size = static_cast<uint32_t>(resp.max_recv_size);
        return resp.error;
    });
}

// The status is tested before resp.error in this and the other calls: resp starts as zeros, so
// after a failed RPC its error field would read as success.
int disconnect_call(HostRecord &h, int32_t lid) {
    return on_host(h, [&](CLIENT *c) {
        // The stub takes the address of a long, which can be wider than the 32-bit lid, so the
        // number is copied and not passed by a cast pointer.
        long id = lid;
        lan_error_resp resp = {};
        enum clnt_stat st = lan_disconnect_1(&id, &resp, c);
        return st == RPC_SUCCESS ? resp.error : rpc_failure(c, st, "lan_disconnect_1");
    });
}

int write_call(Session &s, uint32_t timeout, int32_t flags, const char *buf, uint32_t count, uint32_t *taken) {
    *taken = 0;
    return on_core(s, true, [&](CLIENT *c) {
        // The request points at the caller's bytes without copying them. The const_cast only
        // satisfies the generated type, since encoding an argument reads the buffer.
        lan_write_parms p = {s.lid, timeout, flags, {count, const_cast<char *>(buf)}};
        lan_write_resp resp = {};
        enum clnt_stat st = lan_write_1(&p, &resp, c);
        // A size larger than what was sent is cut to count: with count 100 and a reply of 250,
        // *taken is 100, so a caller that advances by it stays inside its buffer. The bytes taken
        // are reported even when resp.error is non-zero.
        if (st == RPC_SUCCESS) {
            *taken = static_cast<uint32_t>(std::min<u_long>(resp.size, count));
            return resp.error;
        }
        return write_failure(c, st, "lan_write_1");
    });
}

// Goes through read_into with the procedure number and argument encoder instead of the generated
// stub, so the reply's bytes go to dest. The same room is both the size asked of the server and
// the limit on what is stored, and the two must stay equal.
int read_call(Session &s, int32_t flags, uint32_t timeout, int32_t termchar, char *dest, uint32_t room,
              uint32_t *got, int32_t *reason) {
    *got = 0;
    *reason = 0;
    return on_core(s, true, [&](CLIENT *c) {
        lan_read_parms p = {s.lid, room, timeout, flags, static_cast<char>(termchar)};
        return read_into(c, LAN_READ, reinterpret_cast<xdrproc_t>(xdr_lan_read_parms), &p, "lan_read_1", dest,
                         room, got, reason);
    });
}

// Unlike the write and read counts, *stb is not cleared first: after an RPC failure it keeps the
// caller's value, and after a reply it is set even if resp.error is non-zero.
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

// The four procedures share one argument and one reply type, so only the stub differs. The chosen
// name is kept beside the status so that a failure line names the procedure that was called;
// kLocal takes the default branch, which also leaves st and stub set on every path.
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
    // The false marks the one core call that does not take the global mutex here, because the lock
    // scan already holds it around this call.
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

// One buffer serves both ways: data is sent as the argument and then receives the reply, with n as
// the limit each time, so it must be writable for length bytes.
int docmd_call(Session &s, int32_t flags, uint32_t timeout, int32_t cmd, int32_t width, int32_t length,
               void *data) {
    // A negative length counts as 0, which keeps it from turning into a huge unsigned count: -1
    // would otherwise become 4294967295.
    const uint32_t n = length > 0 ? static_cast<uint32_t>(length) : 0;
    return on_core(s, true, [&](CLIENT *c) {
        lan_docmd_parms p = {s.lid, flags, timeout, cmd, FALSE, width, {n, static_cast<char *>(data)}};
        return docmd_into(c, LAN_DOCMD, reinterpret_cast<xdrproc_t>(xdr_lan_docmd_parms), &p, "lan_docmd_1", n,
                          data);
    });
}

int abort_call(Session &s) {
    // Runs on the async channel under the host's own async lock, so it can go out while a core
    // call on the same host is still waiting for its reply.
    return on_async(s, [&](CLIENT *c) {
        long id = s.lid;
        lan_error_resp resp = {};
        enum clnt_stat st = lan_abort_1(&id, &resp, c);
        return st == RPC_SUCCESS ? resp.error : rpc_failure(c, st, "lan_abort_1");
    });
}

int set_callback_call(Session &s, int32_t enable, const CallbackAddr &a, uint32_t handle) {
    return on_core(s, true, [&](CLIENT *c) {
        char bytes[4];
        // The handle travels as four opaque bytes in this computer's memory order, with no
        // conversion. The server's callbacks carry a handle back as bytes and a length, so
        // whatever reads it must copy it out the same way. The local array only has to last until
        // the stub returns.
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

// The extern is needed because a const object at namespace scope is otherwise private to its
// source file. The initialisers are positional and must follow the field order of Protocol; the
// program, version and procedure numbers share one type, so swapping two of them would still
// compile. The final null is own_docmd, which leaves every docmd code to the core's table.
extern const Protocol kGatewayProtocol = {
    LAN_CORE,     LAN_ASYNC,    LAN_CORE_VERSION, connect_call,  disconnect_call, write_call, read_call,
    readstb_call, generic_call, lock_call,        unlock_call,   set_intr_call,   docmd_call, abort_call,
    set_callback_call, LAN_CLBK, LAN_CLBK_VERSION, LAN_SRQ, LAN_INTR, gateway_callback, nullptr,
};

}  // namespace lan
