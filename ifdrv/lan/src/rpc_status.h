// RPC failures as ierrno numbers, shared by the LAN drivers' protocols.
#pragma once

#include <rpc/rpc.h>

namespace lan {

// RPC_CANTDECODERES and RPC_CANTDECODEARGS: I_ERR_DATA; RPC_CANTSEND and
// RPC_CANTRECV: I_ERR_NOCONN; RPC_TIMEDOUT: I_ERR_TIMEOUT;
// RPC_VERSMISMATCH, RPC_PROGUNAVAIL, RPC_PROGVERSMISMATCH and
// RPC_PROCUNAVAIL: I_ERR_NOTIMPL; anything else I_ERR_IO.
int map_rpc_status(enum clnt_stat status);

// A failed call on channel: the mapped number of stat, with the line
// clnt_sperror(channel, stub) under it.
int rpc_failure(CLIENT *channel, enum clnt_stat stat, const char *stub);

// Blocks SIGPIPE on the calling thread for a scope and takes back one that
// the scope raised, so a server that went away makes a call fail instead of
// ending the process.  Mend: the RPC run time writes to its sockets with
// plain write(), which would raise SIGPIPE in the application.
class NoSigpipe {
public:
    NoSigpipe();
    ~NoSigpipe();
    NoSigpipe(const NoSigpipe &) = delete;
    NoSigpipe &operator=(const NoSigpipe &) = delete;

private:
    bool was_pending_ = false;
    bool blocked_ = false;
};

}  // namespace lan
