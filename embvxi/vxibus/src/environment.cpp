// QbxVerifyEnvironment: request 58, with no session and no lock.
#include <cstring>

#include "bus_library.h"

extern "C" QBX_STATUS QbxVerifyEnvironment(void *record) {
    if (!record) return QBX_INV_PTR;
    busward_environment_record r{};
    r.head[0] = 5;
    r.head[1] = 0;
    const int16_t s = vxibus::send_request(BUSWARD_ENVIRONMENT, &r, sizeof r);
    // A failed device call leaves the caller's record as it was; any other status still copies
    // BUS_ENVIRONMENT_SIZE bytes, which the caller's buffer must hold.
    if (s == QBX_INV_SW) return s;
    std::memcpy(record, r.environment, BUS_ENVIRONMENT_SIZE);
    return s;
}

namespace vxibus {

uint16_t env16(int at) {
    uint16_t v;
    std::memcpy(&v, library().environment + at, 2);
    return v;
}

uint32_t env32(int at) {
    uint32_t v;
    // Copied bytewise because the environment is a byte array and the offset need not be aligned
    // for a 32-bit read.
    std::memcpy(&v, library().environment + at, 4);
    return v;
}

bool env_allows(uint16_t value, int mask_at) { return value && (value & env16(mask_at)) == value; }

}  // namespace vxibus
