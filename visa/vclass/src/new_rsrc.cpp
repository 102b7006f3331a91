// The entries the resource manager makes INSTR and MEMACC resources
// through.
#include <cstdio>
#include <cstring>
#include <new>

#include "instr_asrl.h"
#include "instr_gpib.h"
#include "instr_gpib_vxi.h"
#include "instr_vxi.h"
#include "kdvisa/errlog.h"
#include "kdvisa/visaconfig.h"
#include "memacc.h"
#include "memacc_gpib_vxi.h"

namespace {

// The configured interface type of the name's interface (the text before
// its first ':'); empty when it has none.
void intfTypeOf(const char *rsrcName, char type[VISA_CFG_TEXT + 1]) {
    char visaIntf[TovlRsrc::MAX_NAME + 1];
    std::snprintf(visaIntf, sizeof visaIntf, "%s", rsrcName);
    if (char *colon = std::strchr(visaIntf, ':')) *colon = '\0';
    type[0] = '\0';
    RegVISAConfig config;
    RegVISAIntfConfig entry(&config, visaIntf);
    if (entry.exists()) entry.getIntfType(type);
}

}  // namespace

// The resource of the interface type that the configuration gives the
// name's interface (the text before its first ':'), made but not
// initialised.  Types whose classes this library does not have fail.
extern "C" __attribute__((visibility("default"))) ViStatus INSTR_newRsrc(char *rsrcName, RsrcMgr *mgr, Resource **out) {
    *out = nullptr;
    char type[VISA_CFG_TEXT + 1] = {};
    intfTypeOf(rsrcName, type);
    Resource *made = nullptr;
    if (std::strcmp(type, "GPIB") == 0) made = new (std::nothrow) InstrGpib(rsrcName, mgr);
    else if (std::strcmp(type, "ASRL") == 0) made = new (std::nothrow) InstrAsrl(rsrcName, mgr);
    else if (std::strcmp(type, "VXI") == 0) made = new (std::nothrow) InstrVxi(rsrcName, mgr);
    else if (std::strcmp(type, "GPIB-VXI") == 0) made = new (std::nothrow) InstrGpibVxi(rsrcName, mgr);
    else return errLog(VI_ERROR_INV_RSRC_NAME, "INSTR_newRsrc: %s", rsrcName);
    if (!made) return errLog(VI_ERROR_ALLOC, "INSTR_newRsrc");
    *out = made;
    return VI_SUCCESS;
}

// The memory-access resource of a VXI or GPIB-VXI interface, made but not
// initialised.
extern "C" __attribute__((visibility("default"))) ViStatus MEMACC_newRsrc(char *rsrcName, RsrcMgr *mgr, Resource **out) {
    *out = nullptr;
    char type[VISA_CFG_TEXT + 1] = {};
    intfTypeOf(rsrcName, type);
    Resource *made = nullptr;
    if (std::strcmp(type, "VXI") == 0) made = new (std::nothrow) Memacc(rsrcName, mgr);
    else if (std::strcmp(type, "GPIB-VXI") == 0) made = new (std::nothrow) MemaccGpibVxi(rsrcName, mgr);
    else return errLog(VI_ERROR_INV_RSRC_NAME, "MEMACC_newRsrc: %s", rsrcName);
    if (!made) return errLog(VI_ERROR_ALLOC, "MEMACC_newRsrc");
    *out = made;
    return VI_SUCCESS;
}
