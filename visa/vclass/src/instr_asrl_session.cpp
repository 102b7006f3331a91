// The serial port session: its attributes, the END modes around reads and
// writes, and the IEEE 488.2 operations of VI_ASRL488.
#include <cstdio>

#include "instr_asrl.h"
#include "kdvisa/errlog.h"
#include "lock_oper.h"
#include "serial_requests.h"
#include "tovl_call.h"
#include "tovl_error.h"

using namespace vclass;

// ioProt is a member of a base class, so it is assigned in the body; a constructor's initializer
// list can name only its own members and direct bases.
InstrAsrlSession::InstrAsrlSession(InstrAsrl *rsrc) : InstrSession(rsrc) { ioProt = VI_ASRL488; }

InstrAsrlSession::~InstrAsrlSession() {
    // Only the device session is closed here, as this class opened it; tovlId is inherited and is
    // left to the base classes, whose destructors run afterwards.
    if (devId) unlocked([&] { return iclose(devId); });
    devId = 0;
}

// Accepted values are only stored. The END modes reach the port at the next read or write, and the
// I/O protocol is consulted by need488 when an operation starts.
ViStatus InstrAsrlSession::setAttribute(ViAttr attribute, ViAttrState value) {
    switch (attribute) {
    case VI_ATTR_IO_PROT:
        if (value != VI_PROT_NORMAL && value != VI_ASRL488)
            return errLog(VI_ERROR_NSUP_ATTR_STATE, "VI_ATTR_IO_PROT: 0x%lx", (unsigned long)value);
        ioProt = static_cast<ViUInt16>(value);
        return VI_SUCCESS;
    case VI_ATTR_ASRL_END_IN:
    case VI_ATTR_ASRL_END_OUT: {
        // VI_ASRL_END_TERMCHAR is for input only, VI_ASRL_END_BREAK for
        // output only.
        const bool in = attribute == VI_ATTR_ASRL_END_IN;
        // The last test depends on the direction, so a break is refused for input and a
        // termination character for output, and the stored mode keeps its old value.
        const bool known = value == VI_ASRL_END_NONE || value == VI_ASRL_END_LAST_BIT ||
                           (in ? value == VI_ASRL_END_TERMCHAR : value == VI_ASRL_END_BREAK);
        if (!known)
            return errLog(VI_ERROR_NSUP_ATTR_STATE, "InstrAsrlSession::setAttribute (0x%lx), state = %ld",
                          (unsigned long)attribute, (long)value);
        (in ? endIn : endOut) = static_cast<ViUInt16>(value);
        return VI_SUCCESS;
    }
    default:
        return InstrSession::setAttribute(attribute, value);
    }
}

ViStatus InstrAsrlSession::getAttribute(ViAttr attribute, void *value) {
    switch (attribute) {
    case VI_ATTR_ASRL_END_IN: *static_cast<ViUInt16 *>(value) = endIn; return VI_SUCCESS;
    case VI_ATTR_ASRL_END_OUT: *static_cast<ViUInt16 *>(value) = endOut; return VI_SUCCESS;
    default: return InstrSession::getAttribute(attribute, value);
    }
}

// Sends the END mode before every read rather than when the attribute is set, so a change of endIn
// or termChar takes effect at the next read. If the port refuses the mode, nothing is read and
// *retCount stays 0.
ViStatus InstrAsrlSession::read(ViBuf buf, ViUInt32 count, ViUInt32 *retCount) {
    *retCount = 0;
    LockOper op(*this);
    if (!op) return VI_ERROR_RSRC_LOCKED;
    int32_t mode = 0;
    switch (endIn) {
    case VI_ASRL_END_NONE: mode = SERIAL_END_NONE; break;
    case VI_ASRL_END_LAST_BIT: mode = SERIAL_END_BIT7; break;
    // Mode and character travel in one number: with a line feed as termChar the request carries
    // SERIAL_END_CHAR + 10.
    case VI_ASRL_END_TERMCHAR: mode = SERIAL_END_CHAR + termChar; break;
    default: return errLog(VI_ERROR_INV_SETUP, "InstrAsrlSession::read, VI_ASRL_END_IN = %d, invalid", endIn);
    }
    ViStatus s = mapTovlError(unlocked([&] { return iserialctrl(tovlId, I_SERIAL_READ_EOI, mode); }),
                              "InstrAsrlSession::read, iserialctrl");
    if (s != VI_SUCCESS) return s;
    return readBody(buf, count, retCount);
}

ViStatus InstrAsrlSession::write(ViConstBuf buf, ViUInt32 count, ViUInt32 *retCount) {
    *retCount = 0;
    LockOper op(*this);
    if (!op) return VI_ERROR_RSRC_LOCKED;
    int32_t mode = 0;
    switch (endOut) {
    // The port has no part in the break while data is being written, so it gets the same mode as
    // for no END; the break follows as a separate call.
    case VI_ASRL_END_NONE:
    case VI_ASRL_END_BREAK: mode = SERIAL_END_NONE; break;
    case VI_ASRL_END_LAST_BIT: mode = SERIAL_END_BIT7; break;
    default: return errLog(VI_ERROR_INV_SETUP, "InstrAsrlSession::write, VI_ASRL_END_OUT = %d, invalid", endOut);
    }
    ViStatus s = mapTovlError(unlocked([&] { return iserialctrl(tovlId, I_SERIAL_WRITE_EOI, mode); }),
                              "InstrAsrlSession::write, iserialctrl");
    if (s != VI_SUCCESS) return s;
    s = writeBody(buf, count, retCount);
    // The break ends a message that went out whole; a write that failed
    // keeps its status.
    if (s != VI_SUCCESS || endOut != VI_ASRL_END_BREAK) return s;
    // When the break itself fails, its status is returned, while *retCount still holds the count
    // from writeBody.
    return mapTovlError(unlocked([&] { return iserialbreak(tovlId); }), "InstrAsrlSession::write, iserialbreak");
}

// Called after the lock is taken and before any session is opened, so a refused operation leaves
// the port alone. The name given is used only in the log text.
ViStatus InstrAsrlSession::need488(const char *operation) {
    if (ioProt == VI_ASRL488) return VI_SUCCESS;
    return errLog(VI_ERROR_INV_SETUP, "InstrAsrlSession::%s: VI_ASRL488 I/O protcol required for this operation",
                  operation);
}

// Mend: the session's own TOVL session is an interface session of the
// port, on which the driver refuses the status byte and makes a trigger a
// DTR pulse (refused where DTR is the handshake line).  The instrument's
// status byte and trigger are the device session's ("*STB?" and "*TRG").
INST InstrAsrlSession::deviceSession(ViStatus *status) {
    *status = VI_SUCCESS;
    if (!devId) {
        // Room for the longest TOVL name, the four characters of ",488" and the terminator: a port
        // named COM1 gives "COM1,488". snprintf cuts a longer name instead of writing past the
        // end.
        char name[TovlRsrc::MAX_TOVL_INTF + 8];
        const char *port = tovlRsrc()->getTovlName();
        std::snprintf(name, sizeof name, "%s,488", port ? port : "");
        const INST id = unlocked([&] { return iopen(name); });
        if (id == 0) {
            *status = mapTovlError(igeterrno(), "InstrAsrlSession: iopen of the port's device session");
            return 0;
        }
        // Another thread of this session may have been first.
        if (devId) unlocked([&] { return iclose(id); });
        else devId = id;
    }
    // Set on every call, not just after the open, so that a timeout changed in between applies to
    // the next trigger or status byte.
    const ViUInt32 ms = tovlTimeout(tmoUnit, tmoValue);
    const INST id = devId;
    *status = mapTovlError(unlocked([&] { return itimeout(id, ms); }), "InstrAsrlSession: itimeout of the device session");
    // A failed itimeout returns 0 but leaves devId open; the next call uses it again and the
    // destructor closes it.
    return *status == VI_SUCCESS ? id : 0;
}

// The lock, the I/O protocol and the trigger protocol are checked in this order before
// deviceSession, which may open the port. Only the default trigger protocol is accepted.
ViStatus InstrAsrlSession::assertTrigger(ViUInt16 protocol) {
    LockOper op(*this);
    if (!op) return VI_ERROR_RSRC_LOCKED;
    if (ViStatus s = need488("assertTrigger"); s != VI_SUCCESS) return s;
    if (protocol != VI_TRIG_PROT_DEFAULT)
        return errLog(VI_ERROR_INV_PROT, "InstrSession::assertTrigger: protocol=%d", protocol);
    ViStatus s = VI_SUCCESS;
    const INST dev = deviceSession(&s);
    if (!dev) return s;
    return mapTovlError(unlocked([&] { return itrigger(dev); }), "InstrSession::assertTrigger");
}

ViStatus InstrAsrlSession::readSTB(ViUInt16 *status) {
    LockOper op(*this);
    if (!op) return VI_ERROR_RSRC_LOCKED;
    if (ViStatus s = need488("readSTB"); s != VI_SUCCESS) return s;
    ViStatus s = VI_SUCCESS;
    const INST dev = deviceSession(&s);
    if (!dev) return s;
    // irecvstb delivers one byte, so it goes into a local and is widened to the caller's 16 bits
    // only on success; after a failure *status is unchanged.
    unsigned char stb = 0;
    s = mapTovlError(unlocked([&] { return irecvstb(dev, &stb); }), "InstrSession::readSTB: irecvstb");
    if (s == VI_SUCCESS) *status = stb;
    return s;
}

// Unlike trigger and status byte this needs no device session: after the protocol check the base
// class does the work.
ViStatus InstrAsrlSession::clear() {
    LockOper op(*this);
    if (!op) return VI_ERROR_RSRC_LOCKED;
    if (ViStatus s = need488("clear"); s != VI_SUCCESS) return s;
    return InstrSession::clear();
}
