// lanlink_getentry, the gateway driver's entry, and the load check.
#include <cstring>

#include "global.h"
#include "lan_driver.h"

namespace lan {
extern const Protocol kGatewayProtocol;
}

namespace {
const char kCardName[] = "The TOVL/LAN Vorba Driver";
}

// Fills every slot but map and unmap, copies the card name with its zero
// and sets the interface type 9.  Null pointers are passed over.
extern "C" __attribute__((visibility("default"))) void lanlink_getentry(vorba_table *table, vorba_info *info) {
    lan::set_protocol(&lan::kGatewayProtocol);
    if (table) lan::fill_entries(table);
    if (info) {
        std::memcpy(info->cardname, kCardName, sizeof kCardName);
        info->intftype = VORBA_INTF_LAN;
    }
}

// The loader's check: the driver loads only when its global mutex and
// interrupt-enable event were made.
extern "C" __attribute__((visibility("default"))) int kdh_init_check(void) { return lan::global_ready() ? 1 : 0; }
