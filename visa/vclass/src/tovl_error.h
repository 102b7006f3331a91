// TOVL error numbers as VISA statuses.
#pragma once

#include "visa.h"

// VI_SUCCESS for 0 (nothing logged); otherwise the status of the number,
// logged as "<text>: TOVL Error = <n>, '<TOVL's text>'".  Numbers the table
// does not list give VI_ERROR_SYSTEM_ERROR.  Runs under the VISA lock or
// outside it.
ViStatus mapTovlError(int tovlErr, const char *text);

// The status of a TOVL error number, without a log.
ViStatus tovlErrorStatus(int tovlErr);
