// Interface driver libraries: each is loaded once per process by its
// driver name (library "<name>32.dll", entry "<name>_getentry") and stays
// loaded for the life of the process.  The names of the kernel card
// drivers (kdev.h) bind TOVL's own entry table instead.  On a root that
// reports Windows 95, a name with a library "<name>31.dll" (the shim to a
// 16-bit driver) binds that before either.
#pragma once

#include <string>

#include "vorba.h"

namespace tovl::core {

// Fills table and info through the driver's <prefix>_getentry (slots
// cleared first) and hands the driver TOVL's callback record once per
// process.  0, I_ERR_BADCONFIG (name not a plain file name, no entry) or
// I_ERR_NOINTF (library not found, or refused to load).
int bind_driver(const std::string &driver_name, vorba_table *table, vorba_info *info);

}  // namespace tovl::core
