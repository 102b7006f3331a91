// The default installation's interface entry of the link, as TOVL hands
// it to the driver's open (the driver tests and the lock peer).
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "vorba.h"

namespace fwlink_test {

// The default installation's interface entry of the link (INTF7).
struct Entry {
    std::vector<std::string> hwarg{"0x0000A0B1", "0x00000501", "0", "Auto", "3", "False", "LH", "1.55", "LH", "False"};
    vorba_info info{};
    vorba_info &make() {
        info = vorba_info{};
        info.logical_unit = 16;
        std::strcpy(info.synname, "vxi");
        std::strcpy(info.cardname, "fwlink32");
        info.intftype = VORBA_INTF_VXI;
        hwarg.resize(16);
        for (size_t i = 0; i < 16; ++i) info.hwarg[i] = hwarg[i].data();
        return info;
    }
};

}  // namespace fwlink_test
