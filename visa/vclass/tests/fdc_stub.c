/* A stand-in FDC library (lib_fdc32.so) for the tests: channels are
 * numbered from 1, data written on a channel is read back from it, and
 * the control calls tell what it saw. */
#include <string.h>

#include "visa.h"

/* Keeps the state of up to 16 channels in static arrays indexed by handle, so a write and a later
   read on one handle meet in the same buffer. fdcOpen gives out the handles and records the
   session that asked; the other fdc calls refuse a handle that is not open. The fdcstub_ calls
   report this state to the tests without changing it. */
#define EXPORT __attribute__((visibility("default")))
#define CHANNELS 16

/* Handles begin at 1, so slot 0 stays unused and the arrays need CHANNELS + 1 entries. */
static int opened[CHANNELS + 1];
static ViSession owners[CHANNELS + 1];
/* Closing does not give a number back: after 16 opens the next one returns VI_ERROR_ALLOC, even if
   earlier channels were closed. */
static int next_channel = 1;
static char data[CHANNELS + 1][256];
static ViUInt32 lengths[CHANNELS + 1];
static ViAttr last_attr;
static ViAttrState last_value;

static int valid(ViUInt32 h) { return h >= 1 && h <= CHANNELS && opened[h]; }

EXPORT ViStatus fdcOpen(ViSession vi, ViUInt32 *handle) {
    if (next_channel > CHANNELS) return VI_ERROR_ALLOC;
    *handle = (ViUInt32)next_channel;
    opened[next_channel] = 1;
    owners[next_channel] = vi;
    ++next_channel;
    return VI_SUCCESS;
}

EXPORT ViStatus fdcClose(ViUInt32 handle) {
    if (!valid(handle)) return VI_ERROR_INV_OBJECT;
    /* The owner stays recorded, so fdcstub_owner still answers for a closed channel. */
    opened[handle] = 0;
    return VI_SUCCESS;
}

EXPORT ViStatus fdcWrite(ViUInt32 handle, ViConstBuf buf, ViUInt32 count, ViUInt32 *retCount) {
    if (!valid(handle)) return VI_ERROR_INV_OBJECT;
    /* A longer write is cut and still succeeds: of 300 bytes, 256 are kept and reported in
       retCount. */
    if (count > sizeof data[0]) count = sizeof data[0];
    memcpy(data[handle], buf, count);
    lengths[handle] = count;
    *retCount = count;
    return VI_SUCCESS;
}

EXPORT ViStatus fdcRead(ViUInt32 handle, ViBuf buf, ViUInt32 count, ViUInt32 *retCount) {
    if (!valid(handle)) return VI_ERROR_INV_OBJECT;
    /* Reading consumes nothing: after a write of 5 bytes, a read of 100 returns those 5, and so
       does the next read. */
    if (count > lengths[handle]) count = lengths[handle];
    memcpy(buf, data[handle], count);
    *retCount = count;
    return VI_SUCCESS;
}

EXPORT ViStatus fdcGetAttribute(ViUInt32 handle, ViAttr attr, void *value) {
    if (!valid(handle)) return VI_ERROR_INV_OBJECT;
    if (attr == VI_ATTR_RSRC_MANF_ID) *(ViUInt16 *)value = 0xABC;
    else if (attr == VI_ATTR_FDC_CHNL) *(ViUInt16 *)value = (ViUInt16)handle;
    else if (attr == VI_ATTR_RSRC_IMPL_VERSION || attr == VI_ATTR_RSRC_SPEC_VERSION) *(ViVersion *)value = 0x100;
    else return VI_ERROR_NSUP_ATTR;
    return VI_SUCCESS;
}

EXPORT ViStatus fdcSetAttribute(ViUInt32 handle, ViAttr attr, ViAttrState value) {
    if (!valid(handle)) return VI_ERROR_INV_OBJECT;
    /* One pair serves all channels, so a later set on another channel replaces it. */
    last_attr = attr;
    last_value = value;
    return VI_SUCCESS;
}

/* Control calls. */
EXPORT int fdcstub_is_open(ViUInt32 handle) { return handle <= CHANNELS && opened[handle]; }
EXPORT ViSession fdcstub_owner(ViUInt32 handle) { return handle <= CHANNELS ? owners[handle] : 0; }
EXPORT ViAttr fdcstub_last_attr(void) { return last_attr; }
EXPORT ViAttrState fdcstub_last_value(void) { return last_value; }
