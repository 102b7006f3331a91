#include "kdvisa/rsrcmgr.h"

#include "kdvisa/errlog.h"

// No resource manager is built yet: opening it refuses.
ViStatus RsrcMgr::openDefaultRM(Session **out) {
    *out = nullptr;
    return errLog(VI_ERROR_NIMPL_OPER, "RsrcMgr::openDefaultRM: no resource manager available");
}
