// The shim's driver entries (vorba.h): each is one numbered call into the
// 16-bit driver with the widths of o_win4x/thunk16.h, its pointers mapped
// to 16:16 for the call.
#pragma once

#include "vorba.h"

namespace kdpili {

// Fills the 13 slots (abort stays empty), the build's cardname and its
// interface type.
void getentry(vorba_table *table, vorba_info *info);

}  // namespace kdpili
