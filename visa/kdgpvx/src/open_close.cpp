// Revision, open and close.
#include <cstdint>
#include <cstdio>
#include <new>

#include "kdvisa/errlog.h"
#include "module_session.h"

using namespace kdgpvx;

namespace {

// The session goes before the manager it was opened through, and the record last. record may be
// null, since deleting null does nothing.
void closeBoth(ViSession session, ViSession rm, ModuleRecord *record) {
    viClose(session);
    viClose(rm);
    delete record;
}

}  // namespace

extern "C" ViStatus KDGPVX_revision(ViUInt32 *a, ViUInt32 *b) {
    if (!a || !b) return VI_ERROR_USER_BUF;
    *a = 0x00100100;
    *b = 0x47020100;
    return VI_SUCCESS;
}

// After success the session, its resource manager and the record live until KDGPVX_close, which
// releases all three.
extern "C" ViStatus KDGPVX_open(char *intfName, ViUInt16 primary, ViUInt16 /*secondary*/, ViSession *session) {
    if (!intfName || !session) return VI_ERROR_USER_BUF;
    char name[256];
    const int n = std::snprintf(name, sizeof name, "%s::%d::0::INSTR", intfName, static_cast<int>(primary));
    // snprintf returns the length the full name needs, so 256 or more means it was cut; a cut name
    // must not be opened.
    if (n < 0 || static_cast<size_t>(n) >= sizeof name)
        return errLog(VI_ERROR_INV_RSRC_NAME, "KDGPVX_open: interface name too long");
    ViSession rm = VI_NULL;
    ViStatus s = viOpenDefaultRM(&rm);
    if (s < VI_SUCCESS) return s;
    s = viOpen(rm, name, VI_NULL, VI_NULL, session);
    if (s < VI_SUCCESS) {
        viClose(rm);
        return s;
    }
    // The braces zero the record: the trigger lines start as not yet enabled and blocks as 0.
    ModuleRecord *record = new (std::nothrow) ModuleRecord{};
    if (!record) {
        closeBoth(*session, rm, nullptr);
        return VI_ERROR_ALLOC;
    }
    record->session = *session;
    record->primary = primary;
    s = viSetAttribute(*session, VI_ATTR_USER_DATA, static_cast<ViAttrState>(reinterpret_cast<uintptr_t>(record)));
    if (s < VI_SUCCESS) {
        closeBoth(*session, rm, record);
        return s;
    }
    ViStatus failure = VI_SUCCESS;
    {
        // The inner block releases the lock before closeBoth runs, because viUnlock needs a
        // session that is still open.
        ModuleLock lock(*session);
        if ((s = lock.status()) < VI_SUCCESS) {
            failure = s;
        } else if ((s = send(*session, "\n*CLS\n")) == VI_ERROR_TMO) {
            failure = VI_ERROR_TMO;
        } else {
            // A failure other than a time-out does not end the opening: it is drained and the
            // probe below decides.
            if (s < VI_SUCCESS) drain(*session, "KDGPVX_open");
            ViUInt16 probe = 0;
            // %hu: a word of 0x8000 and above is no overflow.
            if ((s = query(*session, "DIAG:PEEK? %ld,%d\n", "%hu%*t", ViInt32{0}, 16, &probe)) < VI_SUCCESS) {
                failure = drained(*session, "KDGPVX_open", s);
            } else {
                ViUInt16 word = 0;
                // Asks for one 16-bit word as a block, and the answer decides record->blocks. A
                // refusal is a normal outcome here, so drain gets no failure text and logs
                // nothing.
                if (query(*session, "DIAG:UPL:MADD? %ld,%d\n", "%1hb%*t", ViInt32{0}, 2, &word) >= VI_SUCCESS) {
                    record->blocks = 1;
                } else {
                    drain(*session, nullptr);
                    record->blocks = 0;
                }
            }
        }
    }
    if (failure < VI_SUCCESS) {
        closeBoth(*session, rm, record);
        *session = VI_NULL;
        return failure;
    }
    return VI_SUCCESS;
}

extern "C" ViStatus KDGPVX_close(ViSession session) {
    ModuleRecord *record = nullptr;
    ViStatus s = getRecord(session, &record);
    if (s < VI_SUCCESS) return s;
    ViSession rm = VI_NULL;
    // Must be read while the session is open; once it is closed, its manager can no longer be
    // asked for.
    if ((s = viGetAttribute(session, VI_ATTR_RM_SESSION, &rm)) < VI_SUCCESS) return s;
    viClose(session);
    viClose(rm);
    delete record;
    return VI_SUCCESS;
}
