/*
 * Connects a resource to its GPIB-VXI command module and carries device operations to the module's
 * library. attach comes first: it reads the configuration, binds the entry table and opens the
 * library's session. readDevice, memAlloc and memFree then use that table and session without
 * checking them, so they need a successful attach. The record readDevice fills is kept by the
 * caller, who passes it back to tovlAddress and attribute.
 */
#include "gpib_vxi_module.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kdvisa/errlog.h"
#include "kdvisa/visaconfig.h"
#include "tovl_call.h"

using vclass::unlocked;

GpibVxiModule::~GpibVxiModule() {
    // After an attach that failed partway vi is still VI_NULL, so there is nothing to close.
    if (vi && drv.close) unlocked([&] { return drv.close(vi); });
    vi = VI_NULL;
    delete[] name;
}

// The new copy is made before the old name is freed: a failed allocation keeps the old name, and
// text may even be the current name itself.
ViStatus GpibVxiModule::setCmdModName(const char *text, const char *who) {
    const size_t n = std::strlen(text) + 1;
    char *copy = new (std::nothrow) char[n];
    if (!copy) return errLog(VI_ERROR_ALLOC, "%s::setCmdModName", who);
    std::memcpy(copy, text, n);
    delete[] name;
    name = copy;
    return VI_SUCCESS;
}

ViStatus GpibVxiModule::attach(const char *visaIntf, int primary, bool withMoveVxi, const char *who) {
    char cmdIntf[VISA_CFG_TEXT + 1] = {};
    RegVISAConfig config;
    {
        RegVISAIntfConfig entry(&config, visaIntf);
        // cmdIntf stays empty when the interface is not configured, so the next test covers that
        // case as well as an empty setting.
        if (entry.exists()) entry.getCmdModIntf(cmdIntf);
        if (!cmdIntf[0]) return errLog(VI_ERROR_SYSTEM_ERROR, "%s::initObject, no CmdModIntf", who);
        // Address 0 is a real choice and is kept; only a negative primary falls back to the
        // configured one.
        prim = static_cast<ViUInt16>(primary >= 0 ? primary : static_cast<int>(entry.getCmdModPrimAddr()));
    }
    {
        RegVISAIntfConfig module(&config, cmdIntf);
        if (module.exists()) module.getTovlIntfName(tovlIntfName);
        if (!tovlIntfName[0]) return errLog(VI_ERROR_SYSTEM_ERROR, "%s::initObject, no TOVLIntf", who);
    }
    // Steps back from the end over the digits: "GPIB12" gives 12. A name without trailing digits
    // leaves empty text, which atoi turns into 0.
    const char *digits = cmdIntf + std::strlen(cmdIntf);
    while (digits > cmdIntf && std::isdigit(static_cast<unsigned char>(digits[-1]))) --digits;
    parentNum = static_cast<ViUInt16>(std::atoi(digits));
    // The name must be stored before the binding and the open, which both use it.
    ViStatus s = setCmdModName(cmdIntf, who);
    if (s != VI_SUCCESS) return s;
    s = bindCmdModDriver(&drv, name, prim, sec, withMoveVxi);
    if (s != VI_SUCCESS) return s;
    // vi is set only after a successful open, so the destructor does not close a session that was
    // never opened.
    ViSession opened = VI_NULL;
    s = unlocked([&] { return drv.open(name, prim, sec, &opened); });
    if (s < VI_SUCCESS) return errLog(s, "%s::initObject: the command module's open", who);
    vi = opened;
    return VI_SUCCESS;
}

ViStatus GpibVxiModule::readDevice(ViUInt16 la, VxiDevRecord *d) {
    d->immediateServ = 0;
    // Each logical address has 64 bytes of A16 space from 0xC000 up: address 24 gives 0xC000 +
    // 0x600 = 0xC600.
    d->a16Base = 0xC000u + 64u * la;
    return unlocked([&] {
        return drv.getDevInfo(vi, la, &d->manfId, &d->modelCode, &d->devClass, &d->memSpace, &d->memBase, &d->memSize,
                              &d->slot, &d->mainframeLa, &d->cmdrLa, &d->immediateServ, &d->gpibPrimary,
                              &d->gpibSecondary);
    });
}

void GpibVxiModule::tovlAddress(const VxiDevRecord &dev, const char *rsrcName, const char *who, char *out) const {
    out[0] = '\0';
    if (dev.gpibSecondary == -1) {
        warnLog("%s::initObject: %s has no GPIB secondary address", who, rsrcName);
        return;
    }
    // The primary is the module's own, not the record's gpibPrimary. Interface "gpib0", primary 9
    // and secondary 3 give "gpib0,9,3".
    std::snprintf(out, TovlRsrc::MAX_TOVL_INTF + 32, "%s,%d,%d", tovlIntfName, prim, dev.gpibSecondary);
    warnLog("%s::initObject: %s has TOVL address '%s'", who, rsrcName, out);
}

bool GpibVxiModule::attribute(const VxiDevRecord &dev, ViInt16 la, ViAttr attribute, void *value) const {
    switch (attribute) {
    case VI_ATTR_GPIB_PRIMARY_ADDR: *static_cast<ViUInt16 *>(value) = static_cast<ViUInt16>(dev.gpibPrimary); return true;
    // Any negative secondary reads as VI_NO_SEC_ADDR; a bare cast would turn -2 into 0xFFFE.
    case VI_ATTR_GPIB_SECONDARY_ADDR:
        *static_cast<ViUInt16 *>(value) =
            dev.gpibSecondary < 0 ? ViUInt16{VI_NO_SEC_ADDR} : static_cast<ViUInt16>(dev.gpibSecondary);
        return true;
    case VI_ATTR_INTF_PARENT_NUM: *static_cast<ViUInt16 *>(value) = parentNum; return true;
    case VI_ATTR_INTF_TYPE: *static_cast<ViUInt16 *>(value) = VI_INTF_GPIB_VXI; return true;
    default: return vxiDevAttribute(dev, la, attribute, value);
    }
}

ViStatus GpibVxiModule::memAlloc(ViBusSize size, ViBusAddress *offset, const char *who) {
    // The library takes 32 bits. Without this test the cast would cut 0x100000010 to 0x10 and
    // allocate 16 bytes.
    if (size > 0xFFFFFFFFu) return errLog(VI_ERROR_INV_SIZE, "%s::memAlloc: size 0x%llx", who, (unsigned long long)size);
    ViUInt32 at = 0;
    ViStatus s = unlocked([&] { return drv.memAlloc(vi, static_cast<ViUInt32>(size), &at); });
    // On failure the caller's offset stays unwritten.
    if (s >= VI_SUCCESS) *offset = at;
    return s;
}

ViStatus GpibVxiModule::memFree(ViBusAddress offset, const char *who) {
    // A cut offset could free another block: 0x100001000 would become 0x1000.
    if (offset > 0xFFFFFFFFu)
        return errLog(VI_ERROR_INV_OFFSET, "%s::memFree: offset 0x%llx", who, (unsigned long long)offset);
    return unlocked([&] { return drv.memFree(vi, static_cast<ViUInt32>(offset)); });
}
