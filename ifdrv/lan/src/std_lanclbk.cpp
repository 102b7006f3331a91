// The TCP/IP instrument driver's interrupt channel dispatcher (DEVICE_INTR
// 0x0607B1, version 1), run by the callback service on its thread:
// procedure 0 answers empty, device_intr_srq (30) is decoded and delivered
// to the SRQ handler of the session its handle names, without a reply;
// any other is refused as unavailable.
#include <rpc/rpc.h>

#include "callback.h"
#include "callback_serve.h"
#include "std_clbk.h"

namespace lan {

void vxi11_callback(struct svc_req *request, SVCXPRT *transport) {
    switch (request->rq_proc) {
    case NULLPROC: reply_null(transport); return;
    case device_intr_srq:
        serve_callback<Device_SrqParms>(transport, reinterpret_cast<xdrproc_t>(xdr_Device_SrqParms),
                                        [](Device_SrqParms &a) { deliver_srq(a.handle.handle_val, a.handle.handle_len); });
        return;
    default: svcerr_noproc(transport);
    }
}

}  // namespace lan
