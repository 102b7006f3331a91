// netinst_getentry, the TCP/IP instrument driver's entry, and the load
// check.
#include "global.h"
#include "lan_driver.h"

namespace lan {
extern const Protocol kVxi11Protocol;
}

namespace {
const char kCardName[] = "The TCP/INST Vorba Driver";
}

extern "C" __attribute__((visibility("default"))) void netinst_getentry(vorba_table *table, vorba_info *info) {
    lan::getentry(table, info, &lan::kVxi11Protocol, kCardName, sizeof kCardName);
}

// The loader's check: the driver loads only when its global mutex and
// interrupt-enable event were made.
extern "C" __attribute__((visibility("default"))) int kdh_init_check(void) { return lan::global_ready() ? 1 : 0; }
