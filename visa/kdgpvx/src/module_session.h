// What every entry of the command-module library shares: the per-session
// record, the module lock, the command wrappers, draining, the bus-error
// check and the address map.
#pragma once

#include <cstdint>

#include "kdgpvx.h"

namespace kdgpvx {

// Hangs on the module session's VI_ATTR_USER_DATA (pointer-sized).
struct ModuleRecord {
    ViInt16 lineOn[10];  // TTLT0-7, ECLT0, ECLT1: the line's output is enabled
    ViSession session;
    ViUInt16 primary;
    ViUInt16 blocks;  // the module takes block transfers
};

constexpr ViUInt32 kLockTimeoutMs = 60000;
constexpr int kBusErrorCode = 2007;

// The record of session; VI_ERROR_INV_SETUP (logged) when it has none.
ViStatus getRecord(ViSession session, ModuleRecord **out);

// The module lock for one command sequence.
class ModuleLock {
public:
    explicit ModuleLock(ViSession session);
    ~ModuleLock();
    ModuleLock(const ModuleLock &) = delete;
    ModuleLock &operator=(const ModuleLock &) = delete;
    ViStatus status() const { return status_; }

private:
    ViSession session_;
    ViStatus status_;
};

// viPrintf and viQueryf with the formats as constant texts.
ViStatus send(ViSession session, const char *format, ...);
ViStatus query(ViSession session, const char *write, const char *read, ...);

// After a failure: with a failure text, reads one error and logs it with
// the text; then *CLS, SYST:ERR? until 0 or a failure (at most 256), *CLS.
void drain(ViSession session, const char *failure);
// Drains with failure and gives status back.
ViStatus drained(ViSession session, const char *failure, ViStatus status);
// One SYST:ERR?: VI_ERROR_BERR for 2007, else success.
ViStatus busErrorCheck(ViSession session);
// After a read that timed out: VI_ERROR_BERR when the module reports 2007,
// else VI_ERROR_TMO after draining.
ViStatus timeoutCause(ViSession session, const char *failure);

// An access of space, width and offset: the item size (1 or 2) and the
// module address; the checks' statuses otherwise.
struct Access {
    ViUInt32 address;
    ViUInt32 itemSize;
};
ViStatus checkAccess(ViUInt16 space, ViUInt16 width, ViUInt32 offset, Access *out);
// The item size of a width, 0 for a width the module does not offer.
ViUInt32 itemSize(ViUInt16 width);

}  // namespace kdgpvx
