// The controller's bus attributes, miscellaneous attributes, slave
// mapping and logical address, and its I/O ports: one request each behind
// the request pattern, checked against the environment.
#include <cstring>

#include "bus_library.h"
#include "session_call.h"

using namespace vxibus;

namespace {

// The slave rule's base test for one range (lowest, highest,
// granularity at offsets at, at + 4, at + 8).  Mend: a granularity of 0
// means no multiple test (never a division by it).
bool slave_base_ok(uint32_t base, int at) {
    const uint32_t low = env32(at), high = env32(at + 4), granule = env32(at + 8);
    // A granularity of 0 short-circuits ahead of the remainder. With range 0x200000 to 0xE00000
    // and granularity 0x100000, base 0x280000 lies in range but is refused, since the remainder is
    // 0x80000.
    return base >= low && base <= high && (granule == 0 || base % granule == 0);
}

}  // namespace

extern "C" QBX_STATUS QbxGetBusAttributes(QBX_SESSION session, uint16_t *enable, uint16_t *mode, uint16_t *priority,
                                          uint16_t *release) {
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        // All four pointers are tested before the request goes out, so one null pointer means no
        // driver call and no output written.
        if (!enable || !mode || !priority || !release) return QBX_INV_PTR;
        busward_bus_attributes_record r{};
        r.handle = s.driver_handle;
        const int16_t status = send_request(BUSWARD_GET_BUS_ATTRIBUTES, &r, sizeof r);
        // send_request gives QBX_INV_SW when the device call fails, and the record then holds only
        // what was sent, so the caller's variables stay untouched. With any other status, even an
        // error, the record came back from the driver: its fields are copied out and the status is
        // passed on.
        if (status == QBX_INV_SW) return status;
        *enable = r.enable;
        *mode = r.arbitration_mode;
        *priority = r.arbitration_priority;
        *release = r.release_mode;
        return status;
    });
}

extern "C" QBX_STATUS QbxSetBusAttributes(QBX_SESSION session, uint16_t enable, uint16_t mode, uint16_t priority,
                                          uint16_t release) {
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        // Each argument must be non-zero and lie wholly within its environment mask: with mask
        // 0x0003, values 1 to 3 pass while 0 and 4 are refused. The tests run in argument order,
        // so the first bad one decides the error, and nothing is sent unless all four pass.
        if (!env_allows(enable, BUS_ENV_ATTR_ENABLES)) return QBX_INV_ENABLE;
        if (!env_allows(mode, BUS_ENV_ARB_MODES)) return QBX_INV_ARB_MODE;
        if (!env_allows(priority, BUS_ENV_ARB_PRIORITIES)) return QBX_INV_ARB_PRIORITY;
        if (!env_allows(release, BUS_ENV_RELEASE_MODES)) return QBX_INV_RELEASE;
        // The trailing 0 fills the status word, which device_call reads back from the record's
        // last two bytes.
        busward_bus_attributes_record r{s.driver_handle, enable, mode, priority, release, 0};
        return send_request(BUSWARD_SET_BUS_ATTRIBUTES, &r, sizeof r);
    });
}

extern "C" QBX_STATUS QbxGetMiscAttributes(QBX_SESSION session, uint32_t *bits) {
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        if (!bits) return QBX_INV_PTR;
        // Zeroed because send_value_request sends the value in as well as reading it back.
        uint32_t value = 0;
        const int16_t status = send_value_request(BUSWARD_GET_MISC, s.driver_handle, &value);
        if (status != QBX_INV_SW) *bits = value;
        return status;
    });
}

extern "C" QBX_STATUS QbxSetMiscAttributes(QBX_SESSION session, uint32_t bits) {
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        const uint32_t known = env32(BUS_ENV_MISC_BITS), settable = env32(BUS_ENV_MISC_SETTABLE);
        // With known 0x0F and settable 0x03, bits 0x05 becomes 0x01 and is sent, the unsettable
        // 0x04 dropped silently. Bits 0x11 keeps the unknown 0x10 and fails the next test.
        uint32_t rest = bits & ~(known & ~settable);  // known but unsettable bits are dropped
        // When nothing is settable every call is refused, even with bits 0; otherwise bits 0
        // passes and is sent as 0.
        if (!settable || (rest & settable) != rest) return QBX_INV_MASK;
        return send_value_request(BUSWARD_SET_MISC, s.driver_handle, &rest);
    });
}

extern "C" QBX_STATUS QbxGetSlaveMapping(QBX_SESSION session, uint16_t *space, uint32_t *base) {
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        if (!space || !base) return QBX_INV_PTR;
        busward_slave_read_record r{s.driver_handle, 0, 0, 0};
        const int16_t status = send_request(BUSWARD_GET_SLAVE, &r, sizeof r);
        if (status == QBX_INV_SW) return status;
        *space = r.space;
        *base = r.base;
        return status;
    });
}

extern "C" QBX_STATUS QbxSetSlaveMapping(QBX_SESSION session, uint16_t space, uint32_t base) {
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        if (!env_allows(space, BUS_ENV_SLAVE_SPACES)) return QBX_INV_SPACE;
        // Only spaces 2 and 4 have a base range here; for another allowed space the base goes to
        // the driver as given.
        if (space == 2 && !slave_base_ok(base, BUS_ENV_SLAVE_A24)) return QBX_INV_BASE;
        if (space == 4 && !slave_base_ok(base, BUS_ENV_SLAVE_A32)) return QBX_INV_BASE;
        busward_slave_write_record r{s.driver_handle, space, base, 0};
        return send_request(BUSWARD_SET_SLAVE, &r, sizeof r);
    });
}

extern "C" QBX_STATUS QbxGetULA(QBX_SESSION session, uint16_t *ula) {
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        if (!ula) return QBX_INV_PTR;
        busward_ula_record r{s.driver_handle, 0, 0};
        const int16_t status = send_request(BUSWARD_GET_ULA, &r, sizeof r);
        if (status != QBX_INV_SW) *ula = r.ula;
        return status;
    });
}

extern "C" QBX_STATUS QbxSetULA(QBX_SESSION session, uint16_t ula) {
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        const uint8_t *env = library().environment;
        // The limits are single bytes, so comparing the full 16-bit ula refuses 256 and above
        // before the cast below could cut it to 8 bits (256 would become 0).
        if (ula < env[BUS_ENV_LA_LOW] || ula > env[BUS_ENV_LA_HIGH]) return QBX_INV_ULA;
        busward_ula_record r{s.driver_handle, static_cast<uint8_t>(ula), 0};
        return send_request(BUSWARD_SET_ULA, &r, sizeof r);
    });
}

extern "C" QBX_STATUS QbxInputByte(QBX_SESSION session, uint16_t port, uint8_t *value) {
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        if (!value) return QBX_INV_PTR;
        // The port is not checked against the environment in any of the four port calls; the
        // driver's status is the only answer about it.
        busward_port_byte_record r{s.driver_handle, port, 0, 0};
        const int16_t status = send_request(BUSWARD_INPUT_BYTE, &r, sizeof r);
        if (status != QBX_INV_SW) *value = r.value;
        return status;
    });
}

extern "C" QBX_STATUS QbxInputWord(QBX_SESSION session, uint16_t port, uint16_t *value) {
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        if (!value) return QBX_INV_PTR;
        busward_port_word_record r{s.driver_handle, port, 0, 0};
        const int16_t status = send_request(BUSWARD_INPUT_WORD, &r, sizeof r);
        if (status != QBX_INV_SW) *value = r.value;
        return status;
    });
}

extern "C" QBX_STATUS QbxOutputByte(QBX_SESSION session, uint16_t port, uint8_t value) {
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        // The value travels in the field that QbxInputByte reads its result from; nothing but the
        // status is taken back.
        busward_port_byte_record r{s.driver_handle, port, value, 0};
        return send_request(BUSWARD_OUTPUT_BYTE, &r, sizeof r);
    });
}

extern "C" QBX_STATUS QbxOutputWord(QBX_SESSION session, uint16_t port, uint16_t value) {
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        busward_port_word_record r{s.driver_handle, port, value, 0};
        return send_request(BUSWARD_OUTPUT_WORD, &r, sizeof r);
    });
}
