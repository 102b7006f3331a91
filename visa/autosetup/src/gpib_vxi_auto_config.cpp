/*
 * Binds and opens the command module's library in the constructor and has it fill the bitmap devs
 * once; getNext then walks that bitmap and skips configured addresses. The first step that fails
 * leaves its code in status, which getNext returns instead of a name.
 */
#include "gpib_vxi_auto_config.h"

#include "kdvisa/errlog.h"
#include "tovl_call.h"

namespace {

// The module's own secondary address on its GPIB interface.
constexpr ViUInt16 MODULE_SECONDARY = 0;

}  // namespace

GpibVxiAutoConfig::GpibVxiAutoConfig(const char *name, RegVISAIntfConfig *entry) : AutoConfig(name, entry) {
    if (status < 0) return;
    char cmdModIntf[VISA_CFG_TEXT + 1];
    intf->getCmdModIntf(cmdModIntf);
    const ViUInt16 primary = static_cast<ViUInt16>(intf->getCmdModPrimAddr());
    ViSession manager = VI_NULL;
    status = vclass::unlocked([&] { return viOpenDefaultRM(&manager); });
    if (status < 0) return;
    // Kept before the later steps can fail, so that the destructor closes it even then.
    rm = manager;
    status = bindCmdModDriver(&driver, cmdModIntf, primary, MODULE_SECONDARY, false);
    if (status < 0) return;
    // The library's entries call visa32 themselves: the VISA lock is left.
    ViSession opened = VI_NULL;
    status = vclass::unlocked([&] { return driver.open(cmdModIntf, primary, MODULE_SECONDARY, &opened); });
    if (status < 0) return;
    module = opened;
    status = vclass::unlocked([&] { return driver.getDevs(module, devs); });
}

GpibVxiAutoConfig::~GpibVxiAutoConfig() {
    if (module != VI_NULL) vclass::unlocked([&] { return driver.close(module); });
    if (rm != VI_NULL) vclass::unlocked([&] { return viClose(rm); });
}

ViStatus GpibVxiAutoConfig::getNext(char *buf) {
    buf[0] = '\0';
    if (status < 0) return status;
    while (nextLa < MAX_LA) {
        const int la = nextLa++;
        // Logical address 40, for example, is bit 8 of devs[1].
        if (!(devs[la / 32] >> (la % 32) & 1u)) continue;
        formAddress(buf, la, -1);
        if (!configured(buf)) return VI_SUCCESS;
    }
    // buf may still hold a configured address that was skipped; the empty name marks the end.
    buf[0] = '\0';
    return VI_SUCCESS;
}
