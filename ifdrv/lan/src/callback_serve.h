// What the LAN drivers' callback dispatchers share: the empty reply of
// procedure 0 and the decoding of one callback's arguments.
#pragma once

#include <rpc/rpc.h>

#include <cstring>

#include "lan_lines.h"

namespace lan {

// Procedure 0: the empty reply.
inline void reply_null(SVCXPRT *transport) {
    svc_sendreply(transport, reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_void)), nullptr);
}

// Decodes the call's arguments into a T (svcerr_decode when they do not
// decode), runs deliver(args) and releases them.  Nothing is answered.
// Mend: arguments that cannot be released are logged and the call
// dropped; the process goes on.
template <class T, class F>
void serve_callback(SVCXPRT *transport, xdrproc_t proc, F &&deliver) {
    T args;
    std::memset(&args, 0, sizeof args);
    if (!svc_getargs(transport, proc, reinterpret_cast<caddr_t>(&args))) {
        // Mend: what was decoded before the failure (the handle of a
        // call cut short) is released too.
        svc_freeargs(transport, proc, reinterpret_cast<caddr_t>(&args));
        svcerr_decode(transport);
        return;
    }
    deliver(args);
    if (!svc_freeargs(transport, proc, reinterpret_cast<caddr_t>(&args))) lan_line(0, "unable to free arguments");
}

}  // namespace lan
