// The maps of a session: which kind each driver's maps are, and their
// release when the session closes.
#pragma once

#include <string>

#include "sessions.h"

namespace tovl::core {

// The kind of the maps of a driver (by driver name): the VXI link
// driver's are opaque handles, every other driver's process addresses.
MapKind map_kind(const std::string &driver);
// Makes a driver's maps of that kind; for tests of both kinds on one
// driver.
void set_map_kind(const std::string &driver, MapKind kind);

// Unmaps every map the session still holds.
void release_maps(Session &s);

}  // namespace tovl::core
