// The bus library's and the database's statuses as an ierrno.
#include "driver.h"
#include "ierrno.h"

namespace velvxi {

// The status is cut to 16 bits before the range check, so its upper half never counts: 0x1FFFF
// becomes -1 and gives I_ERR_UNKNOWNERR, as does a value above QBX_RECV_ENO.
int status_map(int status) {
    const int16_t s = static_cast<int16_t>(status);
    if (s < 0 || s > QBX_RECV_ENO) return I_ERR_UNKNOWNERR;
    switch (s) {
    // The receive statuses listed here count as success, so a caller that needs to tell them apart
    // must look at the raw status before translating it.
    case QBX_SUCCESS:
    case QBX_RECV_CLEAR:
    case QBX_RECV_ANO:
    case QBX_RECV_ENO: return I_ERR_NOERROR;
    case QBX_BERR: return I_ERR_BERR;
    case QBX_DIR_ERR:
    case QBX_DOR_ERR:
    case QBX_MULTIPLE_ERR:
    case QBX_WS_PROTOCOL: return I_ERR_IO;
    case QBX_INV_ALIGN:
    case QBX_INV_WIDTH:
    case QBX_NO_DATA:
    case QBX_RECV_BERR:
    case QBX_SEND_BERR: return I_ERR_DATA;
    case QBX_INV_GPA:
    case QBX_INV_ULA: return I_ERR_BADADDR;
    case QBX_INV_HW:
    case QBX_INV_SW: return I_ERR_BADCONFIG;
    case QBX_INV_MAP: return I_ERR_BADMAP;
    case QBX_INV_METHOD: return I_ERR_UNKNOWNERR;
    case QBX_LOCKED: return I_ERR_LOCKED;
    case QBX_NOT_LOCKED: return I_ERR_NOLOCK;
    case QBX_NO_DEVICE: return I_ERR_NODEV;
    case QBX_OUT_OF_RSRCS: return I_ERR_NORSRC;
    case QBX_RECV_TIMEOUT:
    case QBX_SEND_TIMEOUT:
    case QBX_TIMEOUT: return I_ERR_TIMEOUT;
    case QBX_ABORT: return I_ERR_INTERRUPT;
    // Codes within the range but without a case land here.
    default: return I_ERR_OS;
    }
}

}  // namespace velvxi
