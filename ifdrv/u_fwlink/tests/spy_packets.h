// The command packets the driver wrote to the unit's command area, as the
// kit spy recorded them (fields big-endian at their wire offsets).
#pragma once

#include <cstdint>
#include <vector>

#include "fwlink/firewire.h"
#include "kit_spy.h"

namespace fwlink_test {

inline uint32_t be(const std::vector<uint8_t> &d, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | d[at + i];
    return v;
}

// The command packets of one code since the last spy reset.
inline std::vector<std::vector<uint8_t>> commands(int code) {
    std::vector<std::vector<uint8_t>> out;
    for (const spy::Async &a : spy::log().async)
        if (a.transaction == 32 && a.address_low == fwlink::kCommandArea && a.data.size() >= 12 &&
            static_cast<int>(be(a.data, 2, 2)) == code)
            out.push_back(a.data);
    return out;
}

// Every command packet's code since the last spy reset.
inline std::vector<int> commandCodes() {
    std::vector<int> out;
    for (const spy::Async &a : spy::log().async)
        if (a.transaction == 32 && a.address_low == fwlink::kCommandArea && a.data.size() >= 12)
            out.push_back(static_cast<int>(be(a.data, 2, 2)));
    return out;
}

}  // namespace fwlink_test
