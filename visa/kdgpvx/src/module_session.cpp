/*
 * Carries text commands to a VXI command module over a VISA session and turns the module's errors
 * into VISA statuses. Callers fetch the session's record with getRecord, then hold a ModuleLock
 * over one sequence of send and query calls. When a command fails, drained empties the module's
 * error queue and hands back the status that started it. The helpers take no lock themselves, so
 * the caller must hold it until draining is done.
 */
#include "module_session.h"

#include <cstdarg>
#include <cstdint>

#include "kdvisa/errlog.h"

namespace kdgpvx {

namespace {
constexpr ViUInt32 kA16Base = 0x1F0000, kA24First = 0x200000, kA24Last = 0xE00000;
// The most errors a drain reads: a module whose queue never empties does
// not hold the lock for ever.
constexpr int kDrainLimit = 256;
}  // namespace

ViStatus getRecord(ViSession session, ModuleRecord **out) {
    ViAttrState data = 0;
    ViStatus s = viGetAttribute(session, VI_ATTR_USER_DATA, &data);
    if (s < VI_SUCCESS) return s;
    if (data == 0) return errLog(VI_ERROR_INV_SETUP, "kdgpvx32: session %u was not opened by KDGPVX_open", session);
    *out = reinterpret_cast<ModuleRecord *>(static_cast<uintptr_t>(data));
    return VI_SUCCESS;
}

ModuleLock::ModuleLock(ViSession session)
    : session_(session), status_(viLock(session, VI_EXCLUSIVE_LOCK, kLockTimeoutMs, VI_NULL, VI_NULL)) {}

ModuleLock::~ModuleLock() {
    // A nested lock returns a positive success code, so this test pairs each lock obtained with
    // one unlock. A lock that was not obtained must not be released.
    if (status_ >= VI_SUCCESS) viUnlock(session_);
}

ViStatus send(ViSession session, const char *format, ...) {
    va_list args;
    va_start(args, format);
    ViStatus s = viVPrintf(session, format, args);
    va_end(args);
    return s;
}

ViStatus query(ViSession session, const char *write, const char *read, ...) {
    va_list args;
    va_start(args, read);
    ViStatus s = viVQueryf(session, write, read, args);
    va_end(args);
    return s;
}

void drain(ViSession session, const char *failure) {
    if (failure) {
        ViInt32 code = 0;
        char text[256] = {};
        if (query(session, "SYST:ERR?\n", "%d%255t", &code, text) >= VI_SUCCESS)
            warnLog("%s: the module reports %d%s", failure, code, text);
    }
    // A newline ends a message, so the leading one separates *CLS from text sent before it.
    send(session, "\n*CLS\n");
    for (int n = 0; n < kDrainLimit; ++n) {
        ViInt32 code = 0;
        if (query(session, "SYST:ERR?\n", "%d%*t", &code) < VI_SUCCESS || code == 0) break;
    }
    send(session, "\n*CLS\n");
}

ViStatus drained(ViSession session, const char *failure, ViStatus status) {
    drain(session, failure);
    return status;
}

ViStatus busErrorCheck(ViSession session) {
    ViInt32 code = 0;
    if (query(session, "SYST:ERR?\n", "%d%*t", &code) >= VI_SUCCESS && code == kBusErrorCode) return VI_ERROR_BERR;
    return VI_SUCCESS;
}

ViStatus timeoutCause(ViSession session, const char *failure) {
    ViInt32 code = 0;
    // This one reply tells a bus error from plain silence; after 2007 nothing is drained.
    if (query(session, "SYST:ERR?\n", "%d%*t", &code) >= VI_SUCCESS && code == kBusErrorCode) return VI_ERROR_BERR;
    return drained(session, failure, VI_ERROR_TMO);
}

ViUInt32 itemSize(ViUInt16 width) {
    switch (width) {
    // Widths are accepted in bytes or in bits: 2 and 16 both mean a 16-bit item.
    case 1: case 8: return 1;
    case 2: case 16: return 2;
    default: return 0;
    }
}

ViStatus checkAccess(ViUInt16 space, ViUInt16 width, ViUInt32 offset, Access *out) {
    if (space == VI_A32_SPACE) return VI_ERROR_NSUP_OPER;
    if (space == VI_A24_SPACE && (offset < kA24First || offset > kA24Last)) return VI_ERROR_NSUP_OPER;
    if (space != VI_A16_SPACE && space != VI_A24_SPACE) return VI_ERROR_INV_SPACE;
    // An A16 offset past the space would reach the module's A24 addresses.
    if (space == VI_A16_SPACE && offset > 0xFFFF) return VI_ERROR_INV_OFFSET;
    const ViUInt32 size = itemSize(width);
    if (!size) return VI_ERROR_NSUP_WIDTH;
    if (offset % size) return VI_ERROR_NSUP_ALIGN_OFFSET;
    out->itemSize = size;
    // A16 offset 0xC802 becomes 0x1FC802; an A24 offset is the module address already.
    out->address = space == VI_A16_SPACE ? kA16Base + offset : offset;
    return VI_SUCCESS;
}

}  // namespace kdgpvx
