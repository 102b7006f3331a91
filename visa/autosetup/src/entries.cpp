// The four entries of automatic configuration.  One scan runs at a time in
// a process: Reset starts it (ending one still running first), Next or
// NextDev give its devices, Done ends it.  Every entry runs under the VISA
// lock; the intfName arguments of Next, NextDev and Done are not used.
#include <cstdio>
#include <cstring>
#include <new>

#include "gpib_auto_config.h"
#include "gpib_vxi_auto_config.h"
#include "kdvisa/errlog.h"
#include "kdvisa/oslayer.h"
#include "vxi_auto_config.h"

#define AUTOSETUP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The scan's state, between Reset and Done.
RegVISAConfig *visaConf = nullptr;
RegVISAInfo *visaInfo = nullptr;
RegVISAIntfConfig *intfConf = nullptr;
AutoConfig *autoConf = nullptr;

// The resource-class library of the resources found, and their class.
constexpr const char *RSRC_DRIVER = "vclass";
constexpr const char *RSRC_PREFIX = "INSTR";

struct VisaLock {
    VisaLock() {
        osCritCreate();
        osCritEnter();
    }
    ~VisaLock() { osCritLeave(); }
};

// Ends the scan: the scanner's destructor gives its lock and session back.
void endScan() {
    delete autoConf;
    autoConf = nullptr;
    delete intfConf;
    intfConf = nullptr;
    delete visaInfo;
    visaInfo = nullptr;
    delete visaConf;
    visaConf = nullptr;
}

// The scanner of the interface's VISA type; null for a type none scans.
AutoConfig *newScanner(const char *type, const char *intfName, ViStatus *failure) {
    AutoConfig *made = nullptr;
    if (std::strcmp(type, "GPIB") == 0) made = new (std::nothrow) GpibAutoConfig(intfName, intfConf);
    else if (std::strcmp(type, "VXI") == 0) made = new (std::nothrow) VxiAutoConfig(intfName, intfConf);
    else if (std::strcmp(type, "GPIB-VXI") == 0) made = new (std::nothrow) GpibVxiAutoConfig(intfName, intfConf);
    else {
        *failure = errLog(VI_ERROR_SYSTEM_ERROR, "AUTOSETUP_autoConfigNextDev: %s: bad intfType", intfName);
        return nullptr;
    }
    if (!made) *failure = errLog(VI_ERROR_ALLOC, "AUTOSETUP_autoConfigNextDev: out of memory: autoConf");
    return made;
}

// The scanner's next address; a call without a scan is refused.
ViStatus nextAddress(const char *entry, char *address) {
    address[0] = '\0';
    if (!autoConf) return errLog(VI_ERROR_SYSTEM_ERROR, "%s: no scan started", entry);
    return autoConf->getNext(address);
}

}  // namespace

AUTOSETUP_EXPORT ViStatus AUTOSETUP_autoConfigReset(char *intfName) {
    VisaLock lock;
    endScan();
    const char *name = intfName ? intfName : "";
    visaConf = new (std::nothrow) RegVISAConfig;
    if (!visaConf) return errLog(VI_ERROR_ALLOC, "AUTOSETUP_autoConfigNextDev: out of memory: visaConf");
    visaInfo = new (std::nothrow) RegVISAInfo(visaConf);
    if (!visaInfo) {
        endScan();
        return errLog(VI_ERROR_ALLOC, "AUTOSETUP_autoConfigNextDev: out of memory: visaInfo");
    }
    intfConf = new (std::nothrow) RegVISAIntfConfig(visaConf, name);
    if (!intfConf) {
        endScan();
        return errLog(VI_ERROR_ALLOC, "AUTOSETUP_autoConfigNextDev: out of memory: visaIntfConf");
    }
    char type[VISA_CFG_TEXT + 1];
    intfConf->getIntfType(type);
    ViStatus failure = VI_SUCCESS;
    autoConf = newScanner(type, name, &failure);
    if (!autoConf) endScan();
    return failure;
}

AUTOSETUP_EXPORT ViStatus AUTOSETUP_autoConfigNext(char *, char *rsrcName, char *driver, char *prefix) {
    if (!rsrcName || !driver || !prefix) return errLog(VI_ERROR_USER_BUF, "AUTOSETUP_autoConfigNext: null buffer");
    VisaLock lock;
    char address[AUTO_CONFIG_TEXT];
    ViStatus s = nextAddress("AUTOSETUP_autoConfigNext", address);
    rsrcName[0] = driver[0] = '\0';
    if (s < 0 || !address[0]) return s;
    // The scanners' names leave room for the class (checked at Reset).
    const int n = std::snprintf(rsrcName, AUTO_CONFIG_TEXT, "%s::INSTR", address);
    if (n < 0 || static_cast<size_t>(n) >= AUTO_CONFIG_TEXT) {
        rsrcName[0] = '\0';
        return errLog(VI_ERROR_SYSTEM_ERROR, "AUTOSETUP_autoConfigNext: %s: name too long", address);
    }
    std::snprintf(driver, AUTO_CONFIG_TEXT, "%s", RSRC_DRIVER);
    std::snprintf(prefix, AUTO_CONFIG_TEXT, "%s", RSRC_PREFIX);
    return s;
}

AUTOSETUP_EXPORT ViStatus AUTOSETUP_autoConfigNextDev(char *, char *address) {
    if (!address) return errLog(VI_ERROR_USER_BUF, "AUTOSETUP_autoConfigNextDev: null buffer");
    VisaLock lock;
    char found[AUTO_CONFIG_TEXT];
    ViStatus s = nextAddress("AUTOSETUP_autoConfigNextDev", found);
    std::snprintf(address, AUTO_CONFIG_TEXT, "%s", found);
    return s;
}

AUTOSETUP_EXPORT ViStatus AUTOSETUP_autoConfigDone(char *) {
    VisaLock lock;
    endScan();
    return VI_SUCCESS;
}
