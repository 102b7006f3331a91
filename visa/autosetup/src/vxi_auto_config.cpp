/*
 * The constructor asks TOVL about each logical address, packs the known ones at the front of las
 * and closes its session; getNext then walks that list, passing over configured addresses. A
 * failed open stays in status for getNext to return.
 */
#include "vxi_auto_config.h"

#include <algorithm>

#include "kdvisa/errlog.h"
#include "tovl.h"
#include "tovl_error.h"

VxiAutoConfig::VxiAutoConfig(const char *name, RegVISAIntfConfig *entry) : AutoConfig(name, entry) {
    std::fill(las, las + MAX_LA, -1);
    if (status < 0) return;
    char tovlName[VISA_CFG_TEXT + 1];
    intf->getTovlIntfName(tovlName);
    icauseerr(0, 0, 0);
    INST id = iopen(tovlName);
    if (!id) {
        status = mapTovlError(igeterrno(), "VxiAutoConfig::VxiAutoConfig: iopen");
        return;
    }
    // An address the resource manager does not know fails; it is no device.
    int count = 0;
    unsigned char record[TOVL_RMINFO_SIZE];
    // With 0, 24 and 25 known, las starts 0, 24, 25, -1.
    for (int la = 0; la < MAX_LA; ++la)
        if (ibusrminfo(id, la, record) == 0) las[count++] = la;
    iclose(id);
}

ViStatus VxiAutoConfig::getNext(char *buf) {
    buf[0] = '\0';
    if (status < 0) return status;
    if (index < 0) return errLog(VI_ERROR_SYSTEM_ERROR, "VxiAutoConfig::autoConfigGetDev, bad index");
    // The bound is tested first: with all 256 known, no -1 ends the list.
    while (index < MAX_LA && las[index] >= 0) {
        formAddress(buf, las[index++], -1);
        if (!configured(buf)) return VI_SUCCESS;
    }
    buf[0] = '\0';
    return VI_SUCCESS;
}
