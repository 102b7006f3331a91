// The gateway driver's callback dispatcher (program 0x607AE, version 1),
// run by the callback service on its thread: procedure 0 answers empty,
// 30 (service request) and 31 (interrupt) are decoded and delivered
// without a reply, any other is refused as unavailable.
#include <rpc/rpc.h>

#include "callback.h"
#include "callback_serve.h"
#include "l_clbk.h"

namespace lan {

void gateway_callback(struct svc_req *request, SVCXPRT *transport) {
    switch (request->rq_proc) {
    case NULLPROC: reply_null(transport); return;
    case LAN_SRQ:
        serve_callback<lan_srq_parms>(transport, reinterpret_cast<xdrproc_t>(xdr_lan_srq_parms),
                                      [](lan_srq_parms &a) { deliver_srq(a.handle.handle_val, a.handle.handle_len); });
        return;
    case LAN_INTR:
        serve_callback<lan_intr_parms>(transport, reinterpret_cast<xdrproc_t>(xdr_lan_intr_parms),
                                       [](lan_intr_parms &a) {
                                           deliver_intr(a.handle.handle_val, a.handle.handle_len, a.reason,
                                                        static_cast<int32_t>(a.value));
                                       });
        return;
    default: svcerr_noproc(transport);
    }
}

}  // namespace lan
