/*
 * Turns TOVL error numbers into VISA statuses by a linear search through a constant table that
 * ends in a catch-all entry with number 0. tovlErrorStatus does the lookup alone; mapTovlError
 * adds a log line with TOVL's own text around it. Both let 0 through as VI_SUCCESS, so a caller
 * can hand a TOVL result straight to mapTovlError and test the status.
 */
#include "tovl_error.h"

#include "ierrno.h"
#include "kdvisa/errlog.h"
#include "tovl.h"

namespace {

struct ErrorPair {
    int tovl;
    ViStatus status;
};

// The last pair stands for every number not listed.
constexpr ErrorPair kErrors[] = {
    {I_ERR_SYNTAX, VI_ERROR_SYSTEM_ERROR},
    {I_ERR_SYMNAME, VI_ERROR_SYSTEM_ERROR},
    {I_ERR_BADADDR, VI_ERROR_RSRC_NFOUND},
    {I_ERR_BADID, VI_ERROR_NSUP_OPER},
    {I_ERR_PARAM, VI_ERROR_SYSTEM_ERROR},
    {I_ERR_NOCONN, VI_ERROR_INV_OBJECT},
    {I_ERR_NOPERM, VI_ERROR_SYSTEM_ERROR},
    {I_ERR_NOTSUPP, VI_ERROR_NSUP_OPER},
    {I_ERR_NORSRC, VI_ERROR_ALLOC},
    {I_ERR_NOINTF, VI_ERROR_RSRC_NFOUND},
    {I_ERR_LOCKED, VI_ERROR_SYSTEM_ERROR},
    {I_ERR_NOLOCK, VI_ERROR_SYSTEM_ERROR},
    {I_ERR_BADFMT, VI_ERROR_INV_FMT},
    {I_ERR_DATA, VI_ERROR_IO},
    {I_ERR_TIMEOUT, VI_ERROR_TMO},
    {I_ERR_OVERFLOW, VI_ERROR_INV_FMT},
    {I_ERR_IO, VI_ERROR_IO},
    {I_ERR_OS, VI_ERROR_SYSTEM_ERROR},
    {I_ERR_BADMAP, VI_ERROR_ALLOC},
    {I_ERR_NODEV, VI_ERROR_RSRC_NFOUND},
    {I_ERR_INVLADDR, VI_ERROR_RSRC_NFOUND},
    {I_ERR_NOTIMPL, VI_ERROR_NIMPL_OPER},
    {I_ERR_ABORTED, VI_ERROR_SYSTEM_ERROR},
    {I_ERR_BADCONFIG, VI_ERROR_SYSTEM_ERROR},
    {I_ERR_NOCMDR, VI_ERROR_SYSTEM_ERROR},
    {I_ERR_VERSION, VI_ERROR_SYSTEM_ERROR},
    {I_ERR_NESTEDIO, VI_ERROR_SYSTEM_ERROR},
    {I_ERR_BUSY, VI_ERROR_SYSTEM_ERROR},
    {29, VI_ERROR_SYSTEM_ERROR},
    {I_ERR_BERR, VI_ERROR_BERR},
    {I_ERR_BERR_RETRY, VI_ERROR_BERR},
    {I_ERR_INTERNAL, VI_ERROR_SYSTEM_ERROR},
    {I_ERR_INTERRUPT, VI_ERROR_SYSTEM_ERROR},
    {I_ERR_UNKNOWNERR, VI_ERROR_SYSTEM_ERROR},
    {0, VI_ERROR_SYSTEM_ERROR},
};
// Pins the table's length at compile time: a new pair needs this number raised and must stand
// before the closing 0 entry, where the search ends.
static_assert(sizeof kErrors / sizeof kErrors[0] == 35);

}  // namespace

ViStatus tovlErrorStatus(int tovlErr) {
    // Must come before the loop, because the table's closing 0 entry would turn success into
    // VI_ERROR_SYSTEM_ERROR.
    if (tovlErr == 0) return VI_SUCCESS;
    for (const ErrorPair &p : kErrors)
        if (p.tovl == tovlErr || p.tovl == 0) return p.status;
    return VI_ERROR_SYSTEM_ERROR;
}

ViStatus mapTovlError(int tovlErr, const char *text) {
    if (tovlErr == 0) return VI_SUCCESS;
    return errLog(tovlErrorStatus(tovlErr), "%s: TOVL Error = %d, '%s'", text, tovlErr, igeterrstr(tovlErr));
}
