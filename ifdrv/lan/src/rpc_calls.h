// What every LAN driver's protocol calls share (the call rules): the
// channel a call runs on under the global mutex, the stubs' fixed call
// timeout, the bounded decoders of read and docmd replies, and the rule
// for a write that timed out.  Both protocols' read replies are {error,
// reason, opaque data} and their docmd replies {error, opaque data}.
//
// Replies are decoded within a bound: a read reply's data goes straight
// into the caller's buffer when it fits the room; a longer one is read and
// dropped (oversized set), up to kReplySlack bytes beyond the room, and
// past that the reply is undecodable.  A docmd reply keeps at most the
// caller's length of data; the rest, up to kReplySlack, is dropped.
// Mend: the stubs' own decoders would allocate whatever length the server
// states.
#pragma once

#include <rpc/rpc.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "connect.h"
#include "global.h"
#include "ierrno.h"
#include "lan_driver.h"
#include "rpc_status.h"

namespace lan {

// The stubs' fixed call timeout; the channel's own (CLSET_TIMEOUT) governs.
extern const struct timeval kCallTimeout;

// Runs f(core channel) for the session, with the global mutex taken when
// take is set (lock runs inside the lock scan, which holds it).  I_ERR_IO
// without a call for a session that is closing or has no channel.  f
// returns an ierrno; a failed release of the mutex replaces a 0.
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

// Runs f(channel) on the host's core channel under the global mutex (the
// connect and disconnect calls, which have no session yet or any more).
template <class F>
int on_host(HostRecord &h, F &&f) {
    if (!h.core) return I_ERR_IO;
    if (int err = take_global()) return err;
    int r;
    {
        NoSigpipe quiet;
        r = f(h.core);
    }
    int g = give_global();
    return r ? r : g;
}

// Runs f(async channel) for the session's host under the host's async
// lock (not the global mutex, which the call to be ended holds), the
// record held for the call: a close meanwhile shuts the channel, waits
// for the call to leave and frees the record after it.  I_ERR_IO without
// a call when there is no async channel.
template <class F>
int on_async(Session &s, F &&f) {
    std::shared_ptr<HostRecord> h = held_host(s);
    if (!h) return I_ERR_IO;
    std::lock_guard g(h->async_mutex);
    if (!h->async) return I_ERR_IO;
    NoSigpipe quiet;
    return f(h->async);
}

// A read reply decoded into the caller's buffer.
struct ReadReply {
    char *dest;
    uint32_t room;
    int error = 0;
    int reason = 0;
    uint32_t got = 0;
    bool oversized = false;
};
bool_t xdr_read_reply(XDR *x, ReadReply *r);

// A docmd reply, at most length bytes of its data kept.
struct DocmdReply {
    uint32_t length;  // the caller's
    int error = 0;
    std::vector<char> data;
};
bool_t xdr_docmd_reply(XDR *x, DocmdReply *r);

// The result of a call that failed with st: I_ERR_TIMEOUT for a timed-out
// one (without a line when the channel's timeout is zero, else the
// clnt_sperror line), the mapped status with its line for any other.
int write_failure(CLIENT *c, enum clnt_stat st, const char *stub);

// Calls proc with the request args and decodes the reply into ReadReply:
// "returned buffer larger than buflen" (I_ERR_NORSRC) for an oversized
// one; else *got and *reason from it and the reply's error.
int read_into(CLIENT *c, u_long proc, xdrproc_t encode_args, void *args, const char *stub, char *dest,
              uint32_t room, uint32_t *got, int32_t *reason);

// Calls proc and copies the reply's data over at most length bytes of
// data; the reply's error.
int docmd_into(CLIENT *c, u_long proc, xdrproc_t encode_args, void *args, const char *stub, uint32_t length,
               void *data);

}  // namespace lan
