/*
 * Maps RPC failures to ierrno numbers and keeps a broken connection from raising SIGPIPE in the
 * calling thread. NoSigpipe must span the whole call: its constructor notes the signal state, and
 * its destructor uses that to undo only what the scope changed.
 */
#include "rpc_status.h"

#include <pthread.h>
#include <signal.h>

#include <ctime>

#include "ierrno.h"
#include "lan_lines.h"

namespace lan {

int map_rpc_status(enum clnt_stat status) {
    switch (status) {
    case RPC_CANTDECODERES:
    case RPC_CANTDECODEARGS: return I_ERR_DATA;
    case RPC_CANTSEND:
    case RPC_CANTRECV: return I_ERR_NOCONN;
    case RPC_TIMEDOUT: return I_ERR_TIMEOUT;
    case RPC_VERSMISMATCH:
    case RPC_PROGUNAVAIL:
    case RPC_PROGVERSMISMATCH:
    case RPC_PROCUNAVAIL: return I_ERR_NOTIMPL;
    default: return I_ERR_IO;
    }
}

int rpc_failure(CLIENT *channel, enum clnt_stat stat, const char *stub) {
    int code = map_rpc_status(stat);
    if (channel) {
        const char *text = clnt_sperror(channel, stub);
        if (text && *text) lan_line(code, text);
    }
    return code;
}

NoSigpipe::NoSigpipe() {
    sigset_t pending, pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    // Remembers whether the signal was unblocked before, so a nested scope or a caller's own block
    // stays in force afterwards.
    if (pthread_sigmask(SIG_BLOCK, &pipe, &old) == 0) blocked_ = sigismember(&old, SIGPIPE) != 1;
}

NoSigpipe::~NoSigpipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // A SIGPIPE pending before the scope is the application's and is left. One raised inside must
    // be consumed before the unblock below, which would otherwise deliver it.
    if (!was_pending_) {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1) {
            const struct timespec none = {0, 0};
            sigtimedwait(&pipe, nullptr, &none);  // takes it without waiting
        }
    }
    if (blocked_) pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
}

}  // namespace lan
