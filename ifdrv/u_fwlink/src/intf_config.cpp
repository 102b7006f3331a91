// The unit's configuration: the hardware-argument texts and the
// configuration packet.
#include <cmath>

#include "fwlink/driver.h"
#include "fwlink/hwarg.h"
#include "fwlink/intf_resource.h"
#include "fwlink/packet.h"
#include "ierrno.h"

namespace fwlink {
namespace {

// Reads the unit's settings from the argument texts into a stored configuration, and sends that
// configuration to the unit as one packet. The setters each change one stored value and then have
// doSendConfig build the whole packet again, so the other settings go out unchanged. A setting is
// stored before the send and remains if the send fails.
int32_t polarityOf(const char *text) { return hwargIs(text, "LH") ? 0 : 1; }

int32_t btoModeOf(const char *text) {
    if (hwargIs(text, "On")) return 1;
    if (hwargIs(text, "Off")) return 2;
    return 0;
}

// level x 10, truncated toward zero, in 16 bits (held to the 32-bit range
// first: a double outside it has no integer conversion).
uint16_t triggerLevelWord(double level) {
    double tenths = std::trunc(level * 10.0);
    if (tenths > INT32_MAX) tenths = INT32_MAX;
    if (tenths < INT32_MIN) tenths = INT32_MIN;
    // A negative level keeps its low 16 bits in two's complement: -1.25 gives -12 and goes out as
    // 0xFFF4.
    return static_cast<uint16_t>(static_cast<int32_t>(tenths));
}

}  // namespace

IntfConfig intfConfigOf(char *const hwarg[16]) {
    IntfConfig c;
    c.CageIdHi = hwargUnsigned(hwarg[0]);
    c.CageIdLo = hwargUnsigned(hwarg[1]);
    c.vmeBtoMode = btoModeOf(hwarg[3]);
    c.VmeBusReqLvl = hwargInt(hwarg[4]);
    c.ExtClockEnable = hwargIs(hwarg[5], "True");
    c.ExtTrigOutPolarity = polarityOf(hwarg[6]);
    c.ExtTrigInLevel = hwargDouble(hwarg[7]);
    c.ExtTrigInPolarity = polarityOf(hwarg[8]);
    return c;
}

int IntfResource::doSendConfig(uint32_t deadline) {
    PacketConfigure p;
    switch (cfg_.vmeBtoMode) {
    case 1: p.vmeTimer = 1; break;
    case 2: p.vmeTimer = 0; break;
    // Mode 0, from a text that is neither On nor Off, runs the timer until disableAutoBto has set
    // autoBtoOff_; modes 1 and 2 ignore that flag.
    case 0: p.vmeTimer = autoBtoOff_ ? 0 : 1; break;
    default:
        errorPrint("ERROR, IntfResource::doSendConfig, vmeBtoMode in bad state (0x%x)\n",
                   static_cast<unsigned>(cfg_.vmeBtoMode));
        return I_ERR_PARAM;
    }
    p.vmeBusRequestLevel = static_cast<uint16_t>(cfg_.VmeBusReqLvl);
    p.enableExtClock = cfg_.ExtClockEnable ? 1 : 0;
    // The packet's sense is the reverse of the stored one: "LH" is stored as 0 and sent as 1.
    p.extTriggerOutPolarity = cfg_.ExtTrigOutPolarity == 0 ? 1 : 0;
    p.extTriggerInLevel = triggerLevelWord(cfg_.ExtTrigInLevel);
    p.extTriggerInPolarity = cfg_.ExtTrigInPolarity == 0 ? 1 : 0;
    return sendPacket(p, deadline, kNoHandle);
}

int IntfResource::doSetExtTrigLevel(int32_t level, uint32_t deadline) {
    // At the limit of 340 the packet word is 3400, well inside 16 signed bits.
    if (level < -340 || level > 340) {
        errorPrint("ERROR, IntfResource::doSetExtTrigLevel, trigger must be between -340 and 340, is %d\n", level);
        return I_ERR_PARAM;
    }
    cfg_.ExtTrigInLevel = level;
    return doSendConfig(deadline);
}

int IntfResource::doSetExtClock(bool enable, uint32_t deadline) {
    cfg_.ExtClockEnable = enable;
    return doSendConfig(deadline);
}

int IntfResource::disableAutoBto(uint32_t deadline) {
    autoBtoOff_ = true;
    return doSendConfig(deadline);
}

}  // namespace fwlink
