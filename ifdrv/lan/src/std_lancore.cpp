// The TCP/IP instrument protocol's calls (DEVICE_CORE 0x0607AF on the
// core channel, DEVICE_ASYNC 0x0607B0 on the async channel, version 1)
// over the stubs rpcgen makes from std_core.x, under the call rules of
// rpc_calls.h.  Every request that carries them sends the operation's
// timeout as io_timeout and lock_timeout (0x7FFFFFFF for a timeout of 0)
// and TOVL's flags masked to waitlock, END and termchrset.  A server's
// Device_ErrorCode is the result unchanged.  Mend: replies no server may
// send (vxi11_replies.h) are I_ERR_IO; a link made with a maxRecvSize the
// client refuses is destroyed again.
//
// The interrupt channel: the first SRQ switch that goes to a device sends
// create_intr_chan on its own session's core channel with the callback
// address record; it is never destroyed.  Mend: it is made once per host
// connection rather than once per process, since a server's interrupt
// channel ends with the client's connection, and a later connection to
// the host would otherwise never hear a service request.
#include <cstring>

#include "device_name.h"
#include "ierrno.h"
#include "lan_driver.h"
#include "rpc_calls.h"
#include "std_clbk.h"
#include "std_core.h"
#include "vxi11_replies.h"

namespace lan {

void vxi11_callback(struct svc_req *request, SVCXPRT *transport);
int vxi11_docmd(Session &s, int32_t flags, uint32_t timeout, int32_t code, int32_t length, int32_t width,
                void *data);

namespace {

constexpr int32_t kFlagMask = VORBA_FLAG_LOCKWAIT | VORBA_FLAG_END | VORBA_FLAG_TERMCHR;  // 0x89

u_long wire_timeout(uint32_t t) { return t ? t : 0x7FFFFFFFu; }
long wire_flags(int32_t f) { return f & kFlagMask; }

int connect_call(HostRecord &h, int32_t client_id, const char *device, ConnectReply &out) {
    return on_host(h, [&](CLIENT *c) {
        Create_LinkParms p = {client_id, FALSE, 0, const_cast<char *>(device)};
        Create_LinkResp resp = {};
        enum clnt_stat st = create_link_1(&p, &resp, c);
        if (st != RPC_SUCCESS) return rpc_failure(c, st, "create_link_1");
        if (resp.error == 0) {
            if (int bad = check_max_recv_size(resp.maxRecvSize)) {
                // The link the server made is given back.
                Device_Link id = resp.lid;
                Device_Error gone = {};
                destroy_link_1(&id, &gone, c);
                return bad;
            }
        }
        out = ConnectReply{};
        out.lid = static_cast<int32_t>(resp.lid);
        out.abort_port = resp.abortPort;
        out.max_recv_size = static_cast<uint32_t>(resp.maxRecvSize);
        out.lu = 0;
        if (resp.error == 0) {
            DeviceName d = parse_device_name(device);
            out.intftype = d.intftype;
            out.sesstype = d.sesstype;
            out.primary = d.primary;
            out.secondary = d.secondary;
        } else {
            out.intftype = out.sesstype = out.primary = out.secondary = 0;
        }
        return static_cast<int>(resp.error);
    });
}

int disconnect_call(HostRecord &h, int32_t lid) {
    return on_host(h, [&](CLIENT *c) {
        Device_Link id = lid;
        Device_Error resp = {};
        enum clnt_stat st = destroy_link_1(&id, &resp, c);
        return st == RPC_SUCCESS ? static_cast<int>(resp.error) : rpc_failure(c, st, "destroy_link_1");
    });
}

int write_call(Session &s, uint32_t timeout, int32_t flags, const char *buf, uint32_t count, uint32_t *taken) {
    *taken = 0;
    return on_core(s, true, [&](CLIENT *c) {
        Device_WriteParms p = {s.lid, wire_timeout(timeout), wire_timeout(timeout), wire_flags(flags),
                               {count, const_cast<char *>(buf)}};
        Device_WriteResp resp = {};
        enum clnt_stat st = device_write_1(&p, &resp, c);
        if (st != RPC_SUCCESS) return write_failure(c, st, "device_write_1");
        if (int bad = check_write_size(count, resp.size, static_cast<int32_t>(resp.error), taken)) return bad;
        return static_cast<int>(resp.error);
    });
}

int read_call(Session &s, int32_t flags, uint32_t timeout, int32_t termchar, char *dest, uint32_t room,
              uint32_t *got, int32_t *reason) {
    *got = 0;
    *reason = 0;
    return on_core(s, true, [&](CLIENT *c) {
        Device_ReadParms p = {s.lid, room, wire_timeout(timeout), wire_timeout(timeout), wire_flags(flags),
                              static_cast<char>(termchar)};
        int r = read_into(c, device_read, reinterpret_cast<xdrproc_t>(xdr_Device_ReadParms), &p, "device_read_1",
                          dest, room, got, reason);
        if (r == 0 && check_read_reason(*reason)) {
            *got = 0;
            *reason = 0;
            return I_ERR_IO;
        }
        return r;
    });
}

Device_GenericParms generic_parms(Session &s, int32_t flags, uint32_t timeout) {
    return {s.lid, wire_flags(flags), wire_timeout(timeout), wire_timeout(timeout)};
}

int readstb_call(Session &s, int32_t flags, uint32_t timeout, uint8_t *stb) {
    return on_core(s, true, [&](CLIENT *c) {
        Device_GenericParms p = generic_parms(s, flags, timeout);
        Device_ReadStbResp resp = {};
        enum clnt_stat st = device_readstb_1(&p, &resp, c);
        if (st != RPC_SUCCESS) return rpc_failure(c, st, "device_readstb_1");
        *stb = resp.stb;
        return static_cast<int>(resp.error);
    });
}

int generic_call(Session &s, Generic which, int32_t flags, uint32_t timeout) {
    return on_core(s, true, [&](CLIENT *c) {
        Device_GenericParms p = generic_parms(s, flags, timeout);
        Device_Error resp = {};
        enum clnt_stat st;
        const char *stub;
        switch (which) {
        case Generic::kTrigger: st = device_trigger_1(&p, &resp, c), stub = "device_trigger_1"; break;
        case Generic::kClear: st = device_clear_1(&p, &resp, c), stub = "device_clear_1"; break;
        case Generic::kRemote: st = device_remote_1(&p, &resp, c), stub = "device_remote_1"; break;
        default: st = device_local_1(&p, &resp, c), stub = "device_local_1"; break;
        }
        return st == RPC_SUCCESS ? static_cast<int>(resp.error) : rpc_failure(c, st, stub);
    });
}

int lock_call(Session &s, int32_t flags, uint32_t timeout) {
    return on_core(s, false, [&](CLIENT *c) {
        Device_LockParms p = {s.lid, wire_flags(flags), wire_timeout(timeout)};
        Device_Error resp = {};
        enum clnt_stat st = device_lock_1(&p, &resp, c);
        return st == RPC_SUCCESS ? static_cast<int>(resp.error) : rpc_failure(c, st, "device_lock_1");
    });
}

int unlock_call(Session &s) {
    return on_core(s, true, [&](CLIENT *c) {
        Device_Link id = s.lid;
        Device_Error resp = {};
        enum clnt_stat st = device_unlock_1(&id, &resp, c);
        return st == RPC_SUCCESS ? static_cast<int>(resp.error) : rpc_failure(c, st, "device_unlock_1");
    });
}

// The protocol has no interrupt conditions.
int set_intr_call(Session &, int32_t, int32_t) { return I_ERR_NOTSUPP; }

int docmd_call(Session &s, int32_t flags, uint32_t timeout, int32_t cmd, int32_t width, int32_t length,
               void *data) {
    const uint32_t n = length > 0 ? static_cast<uint32_t>(length) : 0;
    return on_core(s, true, [&](CLIENT *c) {
        Device_DocmdParms p = {s.lid, wire_flags(flags), wire_timeout(timeout), wire_timeout(timeout), cmd, FALSE,
                               width, {n, static_cast<char *>(data)}};
        return docmd_into(c, device_docmd, reinterpret_cast<xdrproc_t>(xdr_Device_DocmdParms), &p, "device_docmd_1",
                          n, data);
    });
}

int abort_call(Session &s) {
    return on_async(s, [&](CLIENT *c) {
        Device_Link id = s.lid;
        Device_Error resp = {};
        enum clnt_stat st = device_abort_1(&id, &resp, c);
        return st == RPC_SUCCESS ? static_cast<int>(resp.error) : rpc_failure(c, st, "device_abort_1");
    });
}

// Both the SRQ and the interrupt switch: device_enable_srq with the
// session's handle, after create_intr_chan once per process.  The caller
// holds the global mutex (callback.h).
int set_callback_call(Session &s, int32_t enable, const CallbackAddr &a, uint32_t handle) {
    return on_core(s, true, [&](CLIENT *c) {
        if (!s.host_record->callback_channel) {
            Device_RemoteFunc f = {a.address, a.port, a.program, a.version, DEVICE_TCP};
            Device_Error resp = {};
            enum clnt_stat st = create_intr_chan_1(&f, &resp, c);
            if (st != RPC_SUCCESS) return rpc_failure(c, st, "create_intr_chan_1");
            if (resp.error) return static_cast<int>(resp.error);
            s.host_record->callback_channel = true;
        }
        char bytes[4];
        std::memcpy(bytes, &handle, 4);
        Device_EnableSrqParms p = {s.lid, enable ? TRUE : FALSE, {4, bytes}};
        Device_Error resp = {};
        enum clnt_stat st = device_enable_srq_1(&p, &resp, c);
        return st == RPC_SUCCESS ? static_cast<int>(resp.error) : rpc_failure(c, st, "device_enable_srq_1");
    });
}

}  // namespace

extern const Protocol kVxi11Protocol = {
    DEVICE_CORE,  DEVICE_ASYNC, DEVICE_CORE_VERSION, connect_call,  disconnect_call, write_call, read_call,
    readstb_call, generic_call, lock_call,           unlock_call,   set_intr_call,   docmd_call, abort_call,
    set_callback_call, DEVICE_INTR, DEVICE_INTR_VERSION, device_intr_srq, device_intr_srq, vxi11_callback,
    vxi11_docmd,
};

}  // namespace lan
