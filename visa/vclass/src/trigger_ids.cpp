#include "trigger_ids.h"

#include <cstdio>

ViInt32 tovlTrigMask(ViInt16 trigId) {
    if (trigId >= VI_TRIG_TTL0 && trigId <= VI_TRIG_TTL7) return 0x1000 << trigId;
    if (trigId == VI_TRIG_ECL0) return 0x100000;
    if (trigId == VI_TRIG_ECL1) return 0x200000;
    return 0;
}

// Mend: arming with the software trigger's mask 0 is the value that turns
// the reason off, so an enable would succeed and no trigger would come.
ViInt32 tovlTrigArmMask(ViInt16 trigId) {
    const ViInt32 mask = tovlTrigMask(trigId);
    return mask != 0 ? mask : 1;
}

ViInt16 visaTrigId(ViInt32 mask) {
    if (mask == 1) return VI_TRIG_SW;
    for (ViInt16 id = VI_TRIG_TTL1; id <= VI_TRIG_TTL7; ++id)
        if (mask == (0x1000 << id)) return id;
    if (mask == 0x100000) return VI_TRIG_ECL0;
    if (mask == 0x200000) return VI_TRIG_ECL1;
    return 0;
}

const char *trigIdText(ViInt16 trigId, char *text) {
    if (trigId == VI_TRIG_SW) std::snprintf(text, 32, "VI_TRIG_SW");
    else if (trigId >= VI_TRIG_TTL0 && trigId <= VI_TRIG_TTL7) std::snprintf(text, 32, "VI_TRIG_TTL%d", trigId);
    else if (trigId == VI_TRIG_ECL0 || trigId == VI_TRIG_ECL1) std::snprintf(text, 32, "VI_TRIG_ECL%d", trigId - VI_TRIG_ECL0);
    else std::snprintf(text, 32, "%d", trigId);
    return text;
}
