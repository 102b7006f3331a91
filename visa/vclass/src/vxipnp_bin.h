// The operating system's bin folder of the VXIplug&play directory, where
// the FDC library and the command-module list file and libraries live.
#pragma once

#include <string>

#include "kdvisa/oslayer.h"

namespace vclass {

// The folder of the operating-system type, ending in "/": "win/bin/" (types
// 1 and 3), "win95/bin/" (4), "winnt/bin/" (6), "vxipnp/kdux/bin/" (7),
// "usr/kdvisa/" (8), after the configured VXIplug&play directory.  False
// (dir untouched) for any other type.
bool vxipnpBinFolder(ViUInt16 osType, std::string *dir);

}  // namespace vclass
