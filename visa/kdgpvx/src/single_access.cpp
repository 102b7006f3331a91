// Single reads and writes: in, out, peek and poke.
#include "kdvisa/errlog.h"
#include "module_session.h"

using namespace kdgpvx;

namespace {

// Stores the low 8 or 16 bits of v.
void store(void *value, ViUInt32 itemSize, ViInt32 v) {
    // The casts also fit negative replies: -32767 is stored as 0x8001 in 16 bits.
    if (itemSize == 1) *static_cast<ViUInt8 *>(value) = static_cast<ViUInt8>(v);
    else *static_cast<ViUInt16 *>(value) = static_cast<ViUInt16>(v);
}

// One POKE under the module lock; out ends with the bus-error check.
ViStatus writeOne(ViSession session, const char *failure, ViUInt32 address, ViUInt32 itemSize, ViUInt32 value,
                  bool check) {
    // The lock spans the POKE and the error query, so no other session's command comes between
    // them and the error read can be tied to this write.
    ModuleLock lock(session);
    ViStatus s = lock.status();
    if (s < VI_SUCCESS) return s;
    // An 8-bit write of 0x1AB therefore sends 0xAB, which is 171.
    const ViUInt32 mask = itemSize == 1 ? 0xFFu : 0xFFFFu;
    if ((s = send(session, "DIAG:POKE %ld,%d,%ld\n", static_cast<ViInt32>(address), static_cast<int>(itemSize * 8),
                  static_cast<ViInt32>(value & mask))) < VI_SUCCESS)
        return drained(session, failure, s);
    return check ? busErrorCheck(session) : VI_SUCCESS;
}

// One PEEK under the module lock; for in a time-out is a bus error when
// the module reports 2007.
ViStatus readOne(ViSession session, const char *failure, ViUInt32 address, ViUInt32 itemSize, void *value,
                 bool check) {
    ModuleLock lock(session);
    ViStatus s = lock.status();
    if (s < VI_SUCCESS) return s;
    ViInt32 v = 0;
    s = query(session, "DIAG:PEEK? %ld,%d\n", "%ld%*t", static_cast<ViInt32>(address), static_cast<int>(itemSize * 8),
              &v);
    // A PEEK that meets a bus error gets no answer, so the time-out alone does not tell the cause
    // and timeoutCause asks for it. Without check, a time-out is drained and returned like other
    // failures.
    if (s == VI_ERROR_TMO && check) return timeoutCause(session, failure);
    if (s < VI_SUCCESS) return drained(session, failure, s);
    // Reached on success only, so a failed read leaves the caller's variable alone.
    store(value, itemSize, v);
    return VI_SUCCESS;
}

}  // namespace

extern "C" ViStatus KDGPVX_out(ViSession session, ViUInt16 space, ViUInt16 width, ViUInt32 offset, ViUInt32 value) {
    ModuleRecord *record = nullptr;
    ViStatus s = getRecord(session, &record);
    if (s < VI_SUCCESS) return s;
    Access a;
    // Refuses a bad access before the lock and before any traffic, and turns the offset into a
    // module address.
    if ((s = checkAccess(space, width, offset, &a)) < VI_SUCCESS) return s;
    return writeOne(session, "KDGPVX_out", a.address, a.itemSize, value, true);
}

extern "C" ViStatus KDGPVX_in(ViSession session, ViUInt16 space, ViUInt16 width, ViUInt32 offset, void *value) {
    ModuleRecord *record = nullptr;
    ViStatus s = getRecord(session, &record);
    if (s < VI_SUCCESS) return s;
    Access a;
    if ((s = checkAccess(space, width, offset, &a)) < VI_SUCCESS) return s;
    // Tested after checkAccess, so a bad access is reported ahead of a null pointer.
    if (!value) return VI_ERROR_USER_BUF;
    return readOne(session, "KDGPVX_in", a.address, a.itemSize, value, true);
}

// No result to give: failures are logged.
extern "C" void KDGPVX_poke(ViSession session, ViUInt16 width, ViUInt32 address, ViUInt32 value) {
    ModuleRecord *record = nullptr;
    const ViUInt32 size = itemSize(width);
    // address is the module's own, as KDGPVX_mapAddress gives it, not an offset in a space. A bad
    // width, a misaligned address or a session without a record ends the call without a POKE.
    if (!size || address % size || getRecord(session, &record) < VI_SUCCESS) return;
    if (ViStatus s = writeOne(session, "KDGPVX_poke", address, size, value, false); s < VI_SUCCESS)
        errLog(s, "KDGPVX_poke: address 0x%X, width %u", address, static_cast<unsigned>(width));
}

extern "C" void KDGPVX_peek(ViSession session, ViUInt16 width, ViUInt32 address, void *value) {
    ModuleRecord *record = nullptr;
    const ViUInt32 size = itemSize(width);
    // As in KDGPVX_poke, and a null value returns here too; *value keeps what it held.
    if (!size || address % size || !value || getRecord(session, &record) < VI_SUCCESS) return;
    if (ViStatus s = readOne(session, "KDGPVX_peek", address, size, value, false); s < VI_SUCCESS)
        errLog(s, "KDGPVX_peek: address 0x%X, width %u", address, static_cast<unsigned>(width));
}
