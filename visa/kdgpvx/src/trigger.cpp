// Trigger lines.
#include "module_session.h"

using namespace kdgpvx;

extern "C" ViStatus KDGPVX_assertTrigger(ViSession session, ViInt16 trigId, ViUInt16 protocol) {
    // trigId is the index: 0 to 7 are the TTL lines, 8 and 9 the ECL lines. The record's lineOn
    // uses the same numbers.
    static const char *const kLines[] = {"TTLT0", "TTLT1", "TTLT2", "TTLT3", "TTLT4",
                                         "TTLT5", "TTLT6", "TTLT7", "ECLT0", "ECLT1"};
    ModuleRecord *record = nullptr;
    ViStatus s = getRecord(session, &record);
    if (s < VI_SUCCESS) return s;
    if (trigId < 0 || trigId > 9) return VI_ERROR_NSUP_ATTR_STATE;
    const char *line = kLines[trigId];
    const char *fire = nullptr;
    switch (protocol) {
    case 0: case 5: fire = "OUTP:%s:IMM\n"; break;
    case 1: fire = "OUTP:%s:LEV:IMM ON\n"; break;
    case 2: fire = "OUTP:%s:LEV:IMM OFF\n"; break;
    default: break;
    }
    ModuleLock lock(session);
    if ((s = lock.status()) < VI_SUCCESS) return s;
    // Source and output are set the first time a line is used in a session. The flag follows both
    // commands, so after a failure the next call sends both again.
    if (!record->lineOn[trigId]) {
        if ((s = send(session, "OUTP:%s:SOUR INT\n", line)) < VI_SUCCESS ||
            (s = send(session, "OUTP:%s:STAT ON\n", line)) < VI_SUCCESS)
            return drained(session, "KDGPVX_assertTrigger", s);
        record->lineOn[trigId] = 1;
    }
    if (!fire) return VI_ERROR_INV_PROT;
    if ((s = send(session, fire, line)) < VI_SUCCESS) return drained(session, "KDGPVX_assertTrigger", s);
    ViInt32 code = 0;
    if ((s = query(session, "SYST:ERR?\n", "%d%*t", &code)) < VI_SUCCESS)
        return drained(session, "KDGPVX_assertTrigger", s);
    return VI_SUCCESS;
}
