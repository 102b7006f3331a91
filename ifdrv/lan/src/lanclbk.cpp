// The gateway driver's callback dispatcher (program 0x607AE, version 1),
// run by the callback service on its thread: procedure 0 answers empty,
// 30 (service request) and 31 (interrupt) are decoded and delivered
// without a reply, any other is refused as unavailable.
#include <rpc/rpc.h>

#include <cstring>

#include "callback.h"
#include "l_clbk.h"
#include "lan_lines.h"

namespace lan {
namespace {

// Decodes the call's arguments into args, runs deliver, releases them.
template <class T, class F>
void serve(SVCXPRT *transport, xdrproc_t proc, F &&deliver) {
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
    // Mend: arguments that cannot be released are logged and the call
    // dropped; the process goes on.
    if (!svc_freeargs(transport, proc, reinterpret_cast<caddr_t>(&args))) lan_line(0, "unable to free arguments");
}

}  // namespace

void gateway_callback(struct svc_req *request, SVCXPRT *transport) {
    switch (request->rq_proc) {
    case NULLPROC:
        svc_sendreply(transport, reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_void)), nullptr);
        return;
    case LAN_SRQ:
        serve<lan_srq_parms>(transport, reinterpret_cast<xdrproc_t>(xdr_lan_srq_parms),
                             [](lan_srq_parms &a) { deliver_srq(a.handle.handle_val, a.handle.handle_len); });
        return;
    case LAN_INTR:
        serve<lan_intr_parms>(transport, reinterpret_cast<xdrproc_t>(xdr_lan_intr_parms), [](lan_intr_parms &a) {
            deliver_intr(a.handle.handle_val, a.handle.handle_len, a.reason, static_cast<int32_t>(a.value));
        });
        return;
    default: svcerr_noproc(transport);
    }
}

}  // namespace lan
