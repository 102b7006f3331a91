// How the event operations of the sessions combine the statuses of the
// event types they apply one operation to.
#pragma once

#include "visa.h"

namespace vclass {

// Keeps the first failure, else the first success code other than
// VI_SUCCESS.
inline void keepFirst(ViStatus &kept, ViStatus s) {
    if (kept < 0) return;
    if (s < 0 || (kept == VI_SUCCESS && s != VI_SUCCESS)) kept = s;
}

// The result of per-type calls (kept as keepFirst keeps them) followed by
// the call for all types: a failure first, then a per-type success code,
// then the call's own.
inline ViStatus combined(ViStatus kept, ViStatus all) {
    if (kept < 0) return kept;
    if (all < 0) return all;
    return kept != VI_SUCCESS ? kept : all;
}

}  // namespace vclass
