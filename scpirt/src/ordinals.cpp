// The ordinals under which programs and drivers bind the run time.
#include "kdqart.h"
#include "winhost/loader.h"

#define QARTO_ORDINAL(n, f) {n, kdh_ordinal_entry(f)},
#define QARTO_ORDINAL_DATA(n, object) {n, reinterpret_cast<void (*)(void)>(&object)},

extern "C" __attribute__((visibility("default"))) const kdh_ordinal kdh_ordinal_table[] = {
#include "ordinal_entries.inc"
    {0, nullptr},
};
