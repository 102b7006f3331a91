/*
 * Maps an operating-system type to its bin folder; the folder is appended without a separator, so
 * the configured directory has to bring its own trailing "/".
 */
#include "vxipnp_bin.h"

#include "kdvisa/visaconfig.h"

namespace vclass {

bool vxipnpBinFolder(ViUInt16 osType, std::string *dir) {
    const char *folder = nullptr;
    switch (osType) {
    case 1:
    case 3: folder = "win/bin/"; break;
    case 4: folder = "win95/bin/"; break;
    case 6: folder = "winnt/bin/"; break;
    case 7: folder = "vxipnp/kdux/bin/"; break;
    case 8: folder = "usr/kdvisa/"; break;
    default: return false;
    }
    *dir = std::string(BaseVISAConfig::getVxipnpPathName()) + folder;
    return true;
}

}  // namespace vclass
