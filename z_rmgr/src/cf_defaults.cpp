/*
 * Holds one constant table pairing each configuration file's name with its starting text. Every
 * line of text begins with '#', so the line reader cuts it to nothing: a run on untouched defaults
 * can open all seven files and takes no entries from them.
 */
#include "cf_defaults.h"

namespace rmgr {

// The bound has to match the rows: one too many does not compile, but one too few leaves a last
// entry with null name and text.
const CfDefault kCfDefaults[kCfFiles] = {
    {"vmedev.cf",
     "# VME devices: one line per device, at most 13 are kept.\n"
     "# name bus slot space base size\n"
     "#   name   up to 14 characters\n"
     "#   slot   0-12\n"
     "#   space  a16 (or -), a24 or a32\n"
     "#   base, size  the device's memory in that space\n"},
    {"dynamic.cf",
     "# Dynamically configured devices.\n"
     "# bus slot logical-address\n"
     "# * bus slot first-logical-address last-logical-address\n"},
    {"cmdrsrvt.cf",
     "# Commander/servant hierarchy changes.\n"
     "# commander-logical-address servant-logical-address\n"},
    {"irq.cf",
     "# Interrupt lines.\n"
     "# line handler-logical-address|- interrupter-logical-address...\n"
     "#   line  1-7\n"},
    {"ttltrig.cf",
     "# TTL trigger lines.\n"
     "# trigger-line logical-address\n"
     "#   trigger-line  0-7\n"},
    {"names.cf",
     "# Device names.\n"
     "# name type manufacturer-id model-code\n"
     "# name slot slot-number\n"
     "# name logaddr logical-address\n"},
    {"oride.cf",
     "# Register overrides, written after the devices are configured.\n"
     "# logical-address register-offset value\n"
     "#   register-offset  0-63, value 16 bits\n"},
};

}  // namespace rmgr
