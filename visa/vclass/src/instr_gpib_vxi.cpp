// The GPIB-VXI INSTR resource and its sessions' own operations.
#include "instr_gpib_vxi.h"

#include <cstdio>
#include <new>

#include "kdvisa/errlog.h"
#include "lock_oper.h"
#include "tovl_call.h"

using vclass::LockOper;
using vclass::unlocked;

// The steps depend on each other: the name yields the logical address, the module must be attached
// before the device record can be read, and the TOVL address is derived from that record.
ViStatus InstrGpibVxi::initObject() {
    ViStatus s = TovlRsrc::initObject();
    if (s != VI_SUCCESS) return s;
    char work[MAX_NAME + 1];
    // parseAddr takes a writable string, so it works on a copy and the resource keeps its name
    // intact.
    std::snprintf(work, sizeof work, "%s", getName());
    int primary = 0, secondary = -1;
    char *visaIntf = nullptr;
    s = parseAddr(work, nullptr, nullptr, &primary, &secondary, "INSTR", &visaIntf);
    if (s != VI_SUCCESS) return s;
    // One number: the logical address behind the configured module; two:
    // the module's primary address, then the logical address.
    const int address = secondary >= 0 ? secondary : primary;
    // VXI logical addresses end at 255 and GPIB primary addresses at 30. The second limit applies
    // when the name holds two numbers, since a single one is a logical address.
    if (address > 255 || (secondary >= 0 && primary > 30))
        return errLog(VI_ERROR_INV_RSRC_NAME, "InstrGpibVxi::initObject: '%s' names no device", getName());
    la = static_cast<ViInt16>(address);
    intfNum = intfNumberOf(getName());
    // -1 tells the module that the name gave no primary address.
    s = module.attach(visaIntf, secondary >= 0 ? primary : -1, false, "InstrGpibVxi");
    if (s != VI_SUCCESS) return s;
    s = module.readDevice(static_cast<ViUInt16>(la), &dev);
    // Unlike the other checks this one lets positive statuses pass, so a completion with a warning
    // does not stop the resource from opening.
    if (s < VI_SUCCESS) return errLog(s, "InstrGpibVxi::initObject: getDevInfo of %d", la);
    s = setTovlIntfName(module.tovlIntf());
    if (s != VI_SUCCESS) return s;
    char address_[MAX_TOVL_INTF + 32];
    module.tovlAddress(dev, getName(), "InstrGpibVxi", address_);
    // An empty address is not an error: the resource then has no TOVL name and gets just the
    // interface name.
    return address_[0] ? setTovlName(address_) : setAttrIntfInstName(module.tovlIntf());
}

ViStatus InstrGpibVxi::setAttribute(ViAttr attribute, ViAttrState value) {
    // module.attribute serves as a membership test here: true means the attribute belongs to the
    // device or module. The value it writes to probe is thrown away, so probe must be large enough
    // for the widest one.
    unsigned char probe[8];
    if (module.attribute(dev, la, attribute, probe))
        return errLog(VI_ERROR_ATTR_READONLY, "InstrGpibVxi::setAttribute");
    return Instr::setAttribute(attribute, value);
}

ViStatus InstrGpibVxi::getAttribute(ViAttr attribute, void *value) {
    if (module.attribute(dev, la, attribute, value)) return VI_SUCCESS;
    return Instr::getAttribute(attribute, value);
}

ViStatus InstrGpibVxi::newSession(Session **out) {
    *out = new (std::nothrow) InstrGpibVxiSession(this);
    return *out ? VI_SUCCESS : errLog(VI_ERROR_ALLOC, "InstrGpibVxi::newSession, out of memory");
}

InstrGpibVxiSession::InstrGpibVxiSession(InstrGpibVxi *resource)
    : InstrMemSession(resource, resource->getDevRecord(), "GPIB-VXI%d::MEMACC", resource->getIntfNum(),
                      "InstrGpibVxiSession") {}

ViStatus InstrGpibVxiSession::setAttribute(ViAttr attribute, ViAttrState value) {
    switch (attribute) {
    case VI_ATTR_GPIB_READDR_EN:
    case VI_ATTR_GPIB_UNADDR_EN:
    case VI_ATTR_WIN_BASE_ADDR:
    case VI_ATTR_WIN_SIZE:
    case VI_KDATTR_INTF_CAPS:
    case VI_KDATTR_MAP_WINDOWS:
    case VI_KDATTR_HW_TYPE:
        return errLog(VI_ERROR_ATTR_READONLY, "InstrGpibVxiSession::setAttribute");
    default: return InstrMemSession::setAttribute(attribute, value);
    }
}

ViStatus InstrGpibVxiSession::getAttribute(ViAttr attribute, void *value) {
    switch (attribute) {
    case VI_ATTR_GPIB_READDR_EN: *static_cast<ViBoolean *>(value) = VI_TRUE; return VI_SUCCESS;
    case VI_ATTR_GPIB_UNADDR_EN: *static_cast<ViBoolean *>(value) = VI_FALSE; return VI_SUCCESS;
    default: return InstrMemSession::getAttribute(attribute, value);
    }
}

ViStatus InstrGpibVxiSession::assertTrigger(ViUInt16 protocol) {
    // No LockOper here, because InstrSession::assertTrigger opens its own. needTovl comes first,
    // since a device without a TOVL address cannot take a software trigger.
    if (trigId == VI_TRIG_SW) {
        if (ViStatus s = needTovl("assertTrigger"); s != VI_SUCCESS) return s;
        return InstrSession::assertTrigger(protocol);
    }
    LockOper op(*this);
    if (!op) return VI_ERROR_RSRC_LOCKED;
    GpibVxiModule &m = module();
    // Copied while the VISA lock is held, as the call below runs without it.
    const ViInt16 id = trigId;
    return unlocked([&] { return m.driver().assertTrigger(m.session(), id, protocol); });
}

ViStatus InstrGpibVxiSession::memAlloc(ViBusSize size, ViBusAddress *offset) {
    // op has to live until the module call has returned; leaving the scope ends the bracket.
    LockOper op(*this);
    if (!op) return VI_ERROR_RSRC_LOCKED;
    return module().memAlloc(size, offset, "InstrGpibVxiSession");
}

ViStatus InstrGpibVxiSession::memFree(ViBusAddress offset) {
    LockOper op(*this);
    if (!op) return VI_ERROR_RSRC_LOCKED;
    return module().memFree(offset, "InstrGpibVxiSession");
}
