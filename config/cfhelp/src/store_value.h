// Reading one text value of an open key the way the store routines do.
#pragma once

#include "winhost/registry.h"

namespace config_store_detail {

// read_tovl_config's rule on an open key (null: none): the value into at
// most dest_size bytes and its stored size, or the default cut to the
// destination and its length.
int read_value_text(HKEY key, const char *value_name, const char *def, char *dest, int dest_size);
// The same rule for a value's bytes already read (data null: no value).
int value_text(const char *data, DWORD size, const char *def, char *dest, int dest_size);

}  // namespace config_store_detail
