// VISA trigger ids and TOVL trigger masks.
#pragma once

#include "visa.h"

// The TOVL mask of a VISA trigger id: VI_TRIG_SW 0, TTL0-7 0x1000 << id,
// ECL0-1 0x100000 and 0x200000; 0 for any other id.
ViInt32 tovlTrigMask(ViInt16 trigId);
// The value that arms interrupt reason 3 (trigger) for a VISA trigger id:
// its mask, and 1 (the mask TOVL reports a software trigger with) for
// VI_TRIG_SW, whose mask 0 would turn the reason off.
ViInt32 tovlTrigArmMask(ViInt16 trigId);
// The VISA trigger id of a TOVL mask: 1 is VI_TRIG_SW, 0x2000-0x80000 are
// TTL1-7, 0x100000 and 0x200000 ECL0-1; any other mask (0x1000 too) is 0.
ViInt16 visaTrigId(ViInt32 mask);
// The name of a trigger id ("VI_TRIG_TTL3"), or its number, in text
// (32 bytes); returns text.
const char *trigIdText(ViInt16 trigId, char *text);
