// The reader's state in a process: the list built at the load.
#pragma once

#include "device_list.h"

namespace zrdb {

// The list, null before the load and after the unload.
DeviceList *current_list();
// The load (process attach): binds vxibus32 (loading it, so that its own
// load check runs first), then builds the list: QBX_SUCCESS or the
// failure, after which nothing is left loaded.  Further loads only count.
int16_t reader_attach();
// The last unload gives back the list and the bus library.
void reader_detach();
// The unload of the file: whatever the count, everything is given back.
void reader_unload();

}  // namespace zrdb
