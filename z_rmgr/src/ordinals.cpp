// The ordinals under which the front end and the link service bind the
// library's entries.
#include "vxrm.h"
#include "winhost/loader.h"

extern "C" __attribute__((visibility("default"))) const kdh_ordinal kdh_ordinal_table[] = {
    {1, kdh_ordinal_entry(rsrc_mgr_main)},
    {2, kdh_ordinal_entry(rsrc_mgr_register)},
    {0, nullptr},
};
