// The GPIB-VXI MEMACC resource: the command module's own record.
#include "memacc_gpib_vxi.h"

#include <cstdio>
#include <new>

#include "kdvisa/errlog.h"
#include "tovl_call.h"

using vclass::unlocked;

// Order matters here: the module is attached before its library is asked for devices, and la is
// settled before the record is read with it.
ViStatus MemaccGpibVxi::initObject() {
    ViStatus s = TovlRsrc::initObject();
    if (s != VI_SUCCESS) return s;
    char work[MAX_NAME + 1];
    std::snprintf(work, sizeof work, "%s", getName());
    char *visaIntf = nullptr;
    s = parseAddr(work, nullptr, nullptr, nullptr, nullptr, "MEMACC", &visaIntf);
    if (s != VI_SUCCESS) return s;
    s = module.attach(visaIntf, -1, true, "MemaccGpibVxi");
    if (s != VI_SUCCESS) return s;
    ViUInt32 map[8] = {};
    s = unlocked([&] { return module.driver().getDevs(module.session(), map); });
    if (s < VI_SUCCESS) return errLog(s, "MemaccGpibVxi::initObject: getDevs");
    la = 0;
    // Bit i of the list is bit i % 32 of word i / 32, so address 40 is bit 8 of map[1]. Counting
    // down lets the lowest hit overwrite the others: with 3 and 40 listed, la becomes 40, then 3.
    // An empty list leaves 0.
    for (int i = 255; i >= 0; --i)
        if (map[i / 32] & (1u << (i % 32))) la = static_cast<ViInt16>(i);
    warnLog("MemaccGpibVxi::initObject: command module's VXI logical address = %hd", la);
    s = module.readDevice(static_cast<ViUInt16>(la), &dev);
    if (s < VI_SUCCESS) return errLog(s, "MemaccGpibVxi::initObject: getDevInfo of %d", la);
    // Sessions add memBase to offsets outside A16, so a base of 0 leaves those offsets as they
    // are.
    dev.memBase = 0;
    dev.memSize = 0x1000000;
    s = setTovlIntfName(module.tovlIntf());
    if (s != VI_SUCCESS) return s;
    char address[MAX_TOVL_INTF + 32];
    module.tovlAddress(dev, getName(), "MemaccGpibVxi", address);
    // An empty string means that no address was produced; the interface name is then set in place
    // of a TOVL name.
    return address[0] ? setTovlName(address) : setAttrIntfInstName(module.tovlIntf());
}

ViStatus MemaccGpibVxi::setAttribute(ViAttr attribute, ViAttrState value) {
    // The lookup doubles as the read-only test: an attribute the module answers is refused, and
    // the answer itself is dropped in probe.
    unsigned char probe[8];
    if (module.attribute(dev, la, attribute, probe))
        return errLog(VI_ERROR_ATTR_READONLY, "MemaccGpibVxi::setAttribute");
    return TovlRsrc::setAttribute(attribute, value);
}

ViStatus MemaccGpibVxi::getAttribute(ViAttr attribute, void *value) {
    if (module.attribute(dev, la, attribute, value)) return VI_SUCCESS;
    return TovlRsrc::getAttribute(attribute, value);
}

ViStatus MemaccGpibVxi::newSession(Session **out) {
    *out = new (std::nothrow) MemaccGpibVxiSession(this);
    return *out ? VI_SUCCESS : errLog(VI_ERROR_ALLOC, "MemaccGpibVxi::newSession, out of memory");
}
