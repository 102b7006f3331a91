// The command module a GPIB-VXI resource reaches its VXI devices through:
// the interface's configuration (the module's GPIB interface and primary
// address), the bound command-module library and the library's session
// on the module.  One per GPIB-VXI INSTR or MEMACC resource.
//
// Under the VISA lock; the library's calls leave it (they call visa32).
#pragma once

#include <cstddef>

#include "cmdmod_driver.h"
#include "tovl_rsrc.h"
#include "vxi_device.h"

class GpibVxiModule {
  public:
    GpibVxiModule() = default;
    // Closes the library's session when one is open.
    ~GpibVxiModule();
    GpibVxiModule(const GpibVxiModule &) = delete;
    GpibVxiModule &operator=(const GpibVxiModule &) = delete;

    // For the GPIB-VXI interface visaIntf: its CmdModIntf (empty:
    // VI_ERROR_SYSTEM_ERROR "<who>::initObject, no CmdModIntf") and that
    // interface's TOVL name ("<who>::initObject, no TOVLIntf"), the parent
    // number (the trailing digits), the module's primary address (primary,
    // or the configured CmdModPrimAddr when primary is -1) and secondary
    // 0; then the binding (withMoveVxi: the MEMACC resource's 18 entries)
    // and the library's open.  Each failure is returned.
    ViStatus attach(const char *visaIntf, int primary, bool withMoveVxi, const char *who);
    // The library's record of logical address la (a16Base set; the
    // immediate-servant flag 0).
    ViStatus readDevice(ViUInt16 la, VxiDevRecord *out);
    // The TOVL address of a device ("<module's TOVL interface>,<primary>,
    // <device's secondary>"), or the empty text when the module gives it
    // no secondary address; each logged as a warning with the resource's
    // name.  out holds TovlRsrc::MAX_TOVL_INTF + 32 bytes.
    void tovlAddress(const VxiDevRecord &dev, const char *rsrcName, const char *who, char *out) const;
    // The read-only attributes of a device behind the module:
    // VI_ATTR_GPIB_PRIMARY_ADDR and VI_ATTR_GPIB_SECONDARY_ADDR of the
    // device (16 bit, VI_NO_SEC_ADDR for none), VI_ATTR_INTF_PARENT_NUM
    // and VI_ATTR_INTF_TYPE (VI_INTF_GPIB_VXI), then those of its device
    // record at logical address la (vxiDevAttribute); false for others.
    bool attribute(const VxiDevRecord &dev, ViInt16 la, ViAttr attribute, void *value) const;

    // The library's memAlloc and memFree on the module's session; sizes
    // and offsets beyond 32 bits are refused (VI_ERROR_INV_SIZE,
    // VI_ERROR_INV_OFFSET).
    ViStatus memAlloc(ViBusSize size, ViBusAddress *offset, const char *who);
    ViStatus memFree(ViBusAddress offset, const char *who);

    const CmdModDriver &driver() const { return drv; }
    ViSession session() const { return vi; }
    const char *tovlIntf() const { return tovlIntfName; }
    const char *cmdModName() const { return name ? name : ""; }
    ViUInt16 primary() const { return prim; }
    ViUInt16 secondary() const { return sec; }

  private:
    ViStatus setCmdModName(const char *text, const char *who);

    char *name = nullptr;  // the module's VISA interface ("GPIB0")
    char tovlIntfName[TovlRsrc::MAX_TOVL_INTF + 1] = {};
    ViUInt16 parentNum = 0;
    ViUInt16 prim = 9;
    ViUInt16 sec = 0;
    ViSession vi = VI_NULL;
    CmdModDriver drv;
};
