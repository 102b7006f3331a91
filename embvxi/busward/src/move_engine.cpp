// Moves (requests 8, 64, 65) between process memory (the bytes that
// travel with the request) and the backplane's A16, A24 and A32 spaces.
// The bus holds words big-endian: byte order 2 turns each unit of the
// width code into host order, byte order 1 leaves the bytes as the bus
// holds them.
#include <algorithm>
#include <cstring>
#include <vector>

#include "bus_requests.h"
#include "embvxi/busward_records.h"
#include "ierrno.h"
#include "kdsim/vxi_wire.h"
#include "vxibus.h"

namespace busward {
namespace {

// The address modifier of a space code; 0 for none.
uint8_t modifier_of(uint16_t space) {
    switch (space) {
    case 1: return 0x29;
    case 8: return 0x2D;
    case 2: return 0x39;
    case 16: return 0x3D;
    case 32: return 0x3B;
    case 64: return 0x3F;
    case 4: return 0x09;
    case 128: return 0x0D;
    case 256: return 0x0B;
    case 512: return 0x0F;
    default: return 0;
    }
}

// The bytes of one access, and of one unit, of a width code.
uint32_t access_bytes(uint16_t width) {
    const uint16_t unit = width & ~128u;
    return unit <= 2 ? 1 : unit == 4 ? 2 : 4;
}
uint32_t unit_bytes(uint16_t width) {
    switch (width & ~128u) {
    case 4: return 2;
    case 8: return 4;
    case 16: return 6;
    case 32: return 8;
    case 64: return 10;
    default: return 1;
    }
}

void swap_units(uint8_t *p, uint32_t count, uint32_t unit) {
    if (unit < 2) return;
    for (uint32_t at = 0; at + unit <= count; at += unit) std::reverse(p + at, p + at + unit);
}

int16_t bus_status(int rc) { return rc == I_ERR_BERR ? QBX_BERR : rc == I_ERR_PARAM ? QBX_INV_ALIGN : QBX_NO_DEVICE; }

bool process_side(const busward_move_side &s) { return s.kind == BUS_KIND_PROCESS; }

}  // namespace

int16_t move_request(Controller &c, uint32_t code, uint8_t *record, RequestData &d) {
    auto &r = *reinterpret_cast<busward_move_record *>(record);
    r.done = 0;
    // One backplane block a request; the library sends the rest again.
    const uint32_t count = std::min({r.count, d.cap, kdsim::kVxiMaxBlock});
    const busward_move_side &from = r.source, &to = r.destination;
    for (const busward_move_side *s : {&from, &to})
        if (!process_side(*s) && ((s->kind != BUS_KIND_PAGE && s->kind != BUS_KIND_WINDOW) || !modifier_of(s->space)))
            return QBX_INV_ADDMOD;
    if ((process_side(from) && d.in.size() < count) || (process_side(to) && d.out.size() < count)) return QBX_INV_PTR;
    const uint32_t width = access_bytes(r.width), unit = unit_bytes(r.width);
    std::vector<uint8_t> bytes(count);
    uint32_t got = count;
    int16_t status = QBX_SUCCESS;
    if (process_side(from)) {
        std::memcpy(bytes.data(), d.in.data(), count);
    } else {
        const uint32_t address = from.page_base + (from.address - from.window_base);
        const int rc = c.bus().block_read(modifier_of(from.space), address, static_cast<int>(width),
                                          code != BUSWARD_POP, bytes.data(), count, &got);
        if (rc) status = bus_status(rc);
        if (from.order == 2) swap_units(bytes.data(), got, unit);
    }
    uint32_t put = got;
    if (process_side(to)) {
        std::memcpy(d.out.data(), bytes.data(), got);
        d.out_written = got;
    } else if (got) {
        if (to.order == 2) swap_units(bytes.data(), got, unit);
        const uint32_t address = to.page_base + (to.address - to.window_base);
        const int rc = c.bus().block_write(modifier_of(to.space), address, static_cast<int>(width),
                                           code != BUSWARD_PUSH, bytes.data(), got, &put);
        if (rc && status == QBX_SUCCESS) status = bus_status(rc);
    }
    r.done = put;
    return status;
}

}  // namespace busward
