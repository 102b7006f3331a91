// The ordinals of the VXIplug&play build: the run time's, the register
// calls 20 and 22, and 680 to 682.
#include "kdvscp.h"
#include "winhost/loader.h"

#define QARTO_ORDINAL(n, f) {n, kdh_ordinal_entry(f)},
#define QARTO_ORDINAL_DATA(n, object) {n, reinterpret_cast<void (*)(void)>(&object)},

extern "C" __attribute__((visibility("default"))) const kdh_ordinal kdh_ordinal_table[] = {
    {20, kdh_ordinal_entry(vscp_read_register)},
    {22, kdh_ordinal_entry(vscp_write_register)},
#include "ordinal_entries.inc"
    {680, kdh_ordinal_entry(vscp_set_rm)},
    {681, kdh_ordinal_entry(vscp_take_rm)},
    {682, kdh_ordinal_entry(vscp_last_instrument)},
    {0, nullptr},
};
