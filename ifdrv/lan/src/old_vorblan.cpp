// lanlink_getentry, the gateway driver's entry, and the load check.
#include "global.h"
#include "lan_driver.h"

namespace lan {
extern const Protocol kGatewayProtocol;
}

namespace {
const char kCardName[] = "The TOVL/LAN Vorba Driver";
}

extern "C" __attribute__((visibility("default"))) void lanlink_getentry(vorba_table *table, vorba_info *info) {
    lan::getentry(table, info, &lan::kGatewayProtocol, kCardName, sizeof kCardName);
}

// The loader's check: the driver loads only when its global mutex and
// interrupt-enable event were made.
extern "C" __attribute__((visibility("default"))) int kdh_init_check(void) { return lan::global_ready() ? 1 : 0; }
