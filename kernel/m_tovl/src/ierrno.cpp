/*
 * Turns error numbers into texts, log lines and NT status values. Text lookups and reports first
 * pass the number through pil_errnum, which keeps the table index in range, while the two NT
 * translations search one shared pair table with the value as given. The only state that changes
 * is the log sink, an atomic pointer.
 */
#include "ierrno.h"

#include <atomic>
#include <cstdio>

namespace {

// The position is the error number, so the null must stay to hold the place of 29; without it both
// bus error texts would move down by one.
const char *const kLowTexts[32] = {
    "No error",
    "Syntax error",
    "Invalid symbolic name",
    "Bad address",
    "Invalid INST",
    "Invalid parameter",
    "No connection",
    "Permision denied",
    "Operation not supported",
    "Out of resources",
    "Interface not active",
    "Locked by another user",
    "Interface not locked",
    "Invalid format",
    "Data integrity violation",
    "Timeout occurred",
    "Arithmetic overflow",
    "Generic I/O error",
    "Generic O.S. error",
    "Invalid map request",
    "Device is not active or available",
    "Invalid address",
    "Operation not implemented",
    "Externally aborted",
    "Invalid configuration",
    "Commander session is not active or available",
    "Version Incompatibility",
    "Nested I/O prohibited",
    "Interface already in use by non-TOVL process",
    nullptr,
    "Bus Error detected",
    "Bus Error with retry",
};

// 32..127 and 131..255 have no text.
const char *entry(int32_t n) {
    // There is no lower bound here: n must already have gone through pil_errnum, or a negative one
    // would index before the table.
    if (n < 32) return kLowTexts[n];
    switch (n) {
    case 128: return "Internal error occurred";
    case 129: return "Process interrupt occurred";
    case 130: return "Unknown error value";
    default: return nullptr;
    }
}

std::atomic<pil_log_sink> sink{nullptr};

struct NtPair {
    int32_t number;
    uint32_t status;
};
const NtPair kNt[] = {
    {I_ERR_NOERROR, PIL_NT_SUCCESS},          {I_ERR_BADADDR, PIL_NT_NO_SUCH_DEVICE},
    {I_ERR_PARAM, PIL_NT_INVALID_PARAMETER},  {I_ERR_NORSRC, PIL_NT_NO_MEMORY},
    {I_ERR_TIMEOUT, PIL_NT_IO_TIMEOUT},       {I_ERR_IO, PIL_NT_INVALID_DEVICE_REQUEST},
    {I_ERR_INTERNAL, PIL_NT_BUFFER_TOO_SMALL}, {I_ERR_INTERRUPT, PIL_NT_CANCELLED},
};

}  // namespace

extern "C" int32_t pil_errnum(int32_t number) { return number < 0 || number > 255 ? I_ERR_UNKNOWNERR : number; }

extern "C" const char *pil_errstr(int32_t number) {
    const char *t = entry(pil_errnum(number));
    return t ? t : "";
}

extern "C" void pil_set_log_sink(pil_log_sink s) { sink.store(s); }

extern "C" int32_t pil_generr(int32_t modnum, int32_t number, int32_t cid, const char *name) {
    number = pil_errnum(number);
    if (number == 0) return 0;
    // Loaded once, so the pointer tested is the one called even if another thread changes the sink
    // meanwhile.
    if (pil_log_sink s = sink.load()) {
        char line[400];
        if (name)
            std::snprintf(line, sizeof line, "Error(%.200s,cid=%d,ierrno=%d) %s\n", name, cid, number,
                          pil_errstr(number));
        else
            std::snprintf(line, sizeof line, "Error(mod# %d,cid=%d,ierrno=%d) %s\n", modnum, cid, number,
                          pil_errstr(number));
        s(3, line);
    }
    return number;
}

extern "C" uint32_t pil2nterr(int32_t number) {
    for (const auto &p : kNt)
        if (p.number == number) return p.status;
    // Numbers without a pair do not survive a round trip: 4 gives 0xC0000183, which nt2pilerr
    // turns into 18.
    return PIL_NT_DRIVER_INTERNAL_ERROR;
}

extern "C" int32_t nt2pilerr(uint32_t status) {
    for (const auto &p : kNt)
        if (p.status == status) return p.number;
    return I_ERR_OS;
}
