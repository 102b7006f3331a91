// Data movement: block copies with the head and tail words of unaligned
// ends, FIFO pops and pushes, their nine forwarders, and the byte swaps.
#include <algorithm>
#include <cstring>

#include "bus_library.h"
#include "checks.h"
#include "mappings.h"
#include "session_call.h"

using namespace vxibus;

namespace {

// Copy advances both sides, Pop keeps its source address and Push its destination address, the
// fixed side being the FIFO.
enum class Move { Copy, Pop, Push };

// One side of a move: its mapping (null: process memory; shared and
// controller memory count as process memory) and its address.
struct Side {
    BusMapping *mapping;
    uintptr_t address;
    // Tells whether bytes must travel by a bus request. Shared and controller mappings answer
    // false, since their views can be read and written directly.
    bool mapped() const { return mapping && mapping->kind != BUS_KIND_PROCESS; }
};

// Resolves a range side: first and last byte in the same mapping or both
// outside every mapping.
bool range_side(BusSession &s, uintptr_t address, uint32_t count, Side &out) {
    // count must be at least 1, or the last byte would lie before the first; move returns early
    // for 0.
    BusMapping *first = find_bus_mapping(s, address), *last = find_bus_mapping(s, address + count - 1);
    if (first != last) return false;
    out = {first, address};
    return true;
}

// One move request of count bytes between the sides (process sides'
// bytes travel with it), in rounds of at most kMaxDataBytes; done gets
// the bytes moved.
int16_t move_request(BusSession &s, uint32_t code, const Side &from, const Side &to, uint16_t width, uint32_t count,
                     uint32_t &done) {
    done = 0;
    int16_t status = QBX_SUCCESS;
    while (done < count) {
        // A FIFO side stays at its address; a range side moves on.
        const bool from_fifo = code == BUSWARD_POP, to_fifo = code == BUSWARD_PUSH;
        // Every round starts from the original sides plus done, so one loop serves copies and FIFO
        // moves. A count of twice kMaxDataBytes plus 1 takes three rounds, the last of one byte.
        const Side f{from.mapping, from.address + (from_fifo ? 0 : done)};
        const Side t{to.mapping, to.address + (to_fifo ? 0 : done)};
        busward_move_record r{};
        r.handle = s.driver_handle;
        r.source = move_side(f.mapped() ? f.mapping : nullptr, f.address);
        r.destination = move_side(t.mapped() ? t.mapping : nullptr, t.address);
        r.width = width;
        r.count = std::min(count - done, kMaxDataBytes);
        // A mapped side has no local buffer; its place is described by the record alone. A process
        // side's bytes go in or out through these pointers.
        const auto *in = f.mapped() ? nullptr : reinterpret_cast<const uint8_t *>(f.address);
        auto *out = t.mapped() ? nullptr : reinterpret_cast<uint8_t *>(t.address);
        status = send_request_data(code, &r, sizeof r, in, in ? r.count : 0, out, out ? r.count : 0, nullptr);
        // With this status the record's done field is not counted.
        if (status == QBX_INV_SW) return status;
        // Capping at the round's count keeps done from passing count, which would make count -
        // done wrap.
        const uint32_t round = std::min(uint32_t{r.done}, uint32_t{r.count});  // copies: the record is packed
        done += round;
        // A short round ends the move even with a success status, so done can be below count.
        // Going on would loop forever when a round moves nothing.
        if (status != QBX_SUCCESS || round < r.count) return status;
    }
    return status;
}

// The head or tail of a copy: the w-byte words that hold the n bytes at
// position at of each mapped side are read, the bytes put in, and a
// mapped destination's word written back.
int16_t partial_word(BusSession &s, const Side &from, const Side &to, uint16_t width, uint32_t w, uint32_t at,
                     uint32_t n) {
    // Four bytes are enough, as w is 2 or 4. The caller must keep at + n within w.
    uint8_t source[4] = {}, dest[4] = {};
    uint32_t done = 0;
    const Side local_source{nullptr, reinterpret_cast<uintptr_t>(source)};
    const Side local_dest{nullptr, reinterpret_cast<uintptr_t>(dest)};
    const uint8_t *bytes;
    if (from.mapped()) {
        // Stepping back by at reaches the start of the aligned word. When both sides are mapped,
        // the one value of at fits both because copy has refused sides of different alignment.
        const Side word{from.mapping, from.address - at};
        int16_t status = move_request(s, BUSWARD_COPY, word, local_source, width, w, done);
        if (status != QBX_SUCCESS) return status;
        bytes = source + at;
    } else {
        bytes = reinterpret_cast<const uint8_t *>(from.address);
    }
    if (!to.mapped()) {
        std::memcpy(reinterpret_cast<uint8_t *>(to.address), bytes, n);
        return QBX_SUCCESS;
    }
    const Side word{to.mapping, to.address - at};
    // The destination word is read first so that the bytes outside the n survive the write. With w
    // 4, at 3 and n 1, bytes 0 to 2 go back as they were read.
    int16_t status = move_request(s, BUSWARD_COPY, word, local_dest, width, w, done);
    if (status != QBX_SUCCESS) return status;
    std::memcpy(dest + at, bytes, n);
    return move_request(s, BUSWARD_COPY, local_dest, word, width, w, done);
}

int16_t copy(BusSession &s, Side from, Side to, uint16_t width, uint32_t count, uint32_t &moved) {
    // Bit 128 is dropped for the size decisions here, but width goes to the driver with it. moved
    // is added to below, so it must come in as 0.
    const uint32_t unit = width & ~128u;
    uint32_t done = 0;
    // These codes, and copies with no mapped side, need no word alignment and go as one move.
    if (unit == 1 || unit == 2 || (!from.mapped() && !to.mapped())) {
        const int16_t status = move_request(s, BUSWARD_COPY, from, to, width, count, done);
        moved = done;
        return status;
    }
    const uint32_t w = unit == 4 ? 2 : 4;
    // One head length has to align both mapped sides, which works only if they are equally far
    // from a word boundary.
    if (from.mapped() && to.mapped() && from.address % w != to.address % w) return QBX_INV_ALIGN;
    // The mapped side decides the alignment; a process side may lie anywhere.
    const uintptr_t a = from.mapped() ? from.address : to.address;
    // With w 4, a % 4 = 3 and count 10, the head is 1, the tail 13 % 4 = 1 and the middle 8. The
    // outer modulo makes the head of an aligned address 0 instead of w.
    const uint32_t h = std::min<uint32_t>(static_cast<uint32_t>((w - a % w) % w), count);
    // Limited to what the head left: a % 4 = 1 with count 2 gives head 2 and tail 0, so bytes
    // inside a single word are handled once.
    const uint32_t t = std::min<uint32_t>(static_cast<uint32_t>((a + count) % w), count - h);
    auto swapped = [](const Side &x) { return x.mapped() && x.mapping->order == 2; };
    // A mapping of order 2 takes whole words only; this is settled before the first byte moves.
    if ((h || t) && (swapped(from) || swapped(to))) return QBX_INV_SWAP;
    if (h) {
        const int16_t status = partial_word(s, from, to, width, w, static_cast<uint32_t>(a % w), h);
        if (status != QBX_SUCCESS) return status;
        from.address += h;
        to.address += h;
        moved += h;
    }
    if (count - h - t) {
        const int16_t status = move_request(s, BUSWARD_COPY, from, to, width, count - h - t, done);
        // Counted before the status is tested, so a failed middle part still reports the bytes it
        // moved.
        moved += done;
        if (status != QBX_SUCCESS) return status;
        from.address += done;
        to.address += done;
    }
    if (t) {
        // Head and middle have brought the mapped side to a word boundary, so the tail starts at
        // position 0.
        const int16_t status = partial_word(s, from, to, width, w, 0, t);
        if (status != QBX_SUCCESS) return status;
        moved += t;
    }
    return QBX_SUCCESS;
}

QBX_STATUS move(Move kind, QBX_SESSION session, const void *source, void *destination, uint32_t count, uint16_t width,
                uint32_t *moved) {
    // Cleared before the session is looked up, so even a bad session reports 0 bytes.
    if (moved) *moved = 0;
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        // A copy needs a session with at least one mapping, even between two process addresses;
        // pops and pushes do not.
        if (kind == Move::Copy && !s.mappings) return QBX_INV_SESSION;
        // Null pointers are refused even for a count of 0, which otherwise succeeds without a
        // request.
        if (!source || !destination || !moved) return QBX_INV_PTR;
        if (!count) return QBX_SUCCESS;
        const auto src = reinterpret_cast<uintptr_t>(source), dst = reinterpret_cast<uintptr_t>(destination);
        Side from{}, to{};
        // The FIFO side is looked up by its one address, since the move never goes beyond it.
        if (kind == Move::Pop) from = {find_bus_mapping(s, src), src};
        else if (!range_side(s, src, count, from)) return QBX_INV_RANGE;
        if (kind == Move::Push) to = {find_bus_mapping(s, dst), dst};
        else if (!range_side(s, dst, count, to)) return QBX_INV_RANGE;
        bool window = false;
        for (const Side *x : {&from, &to}) {
            if (!x->mapped()) continue;
            const bool is_window = x->mapping->kind == BUS_KIND_WINDOW;
            window |= is_window;
            // Windows and page mappings have separate sets of allowed widths, and with two mapped
            // sides the width must suit both.
            if (check_width_code(width, env16(is_window ? BUS_ENV_WINDOW_WIDTHS : BUS_ENV_PAGE_WIDTHS)) != QBX_SUCCESS)
                return QBX_INV_WIDTH;
        }
        if (window) {
            // Taken when either side is a window. Once it is held, the code below sets status
            // instead of returning, so that the unlock is reached on every path.
            const int16_t status = send_status_request(BUSWARD_LOCK, s.driver_handle);
            if (status != QBX_SUCCESS) return status;
        }
        int16_t status;
        uint32_t done = 0;
        if (kind == Move::Copy) {
            status = copy(s, from, to, width, count, done);
        } else {
            const uint32_t unit = width & ~128u;
            const Side &fifo = kind == Move::Pop ? from : to;
            // A 2-byte width needs an even FIFO address and a 4-byte width a multiple of 4: code 8
            // at an address ending in 2 is refused. The memory side is not tested.
            if (fifo.mapped() && ((unit == 4 && fifo.address % 2) || (unit == 8 && fifo.address % 4)))
                status = QBX_INV_ALIGN;
            else
                status = move_request(s, kind == Move::Pop ? BUSWARD_POP : BUSWARD_PUSH, from, to, width, count, done);
        }
        if (window) send_status_request(BUSWARD_UNLOCK, s.driver_handle);
        *moved = done;
        // The count is stored on failure too, so the caller can see how far the move got.
        return status;
    });
}

// Reverses n bytes in place.
void reverse(uint8_t *p, size_t n) { std::reverse(p, p + n); }

// Reversal is its own inverse, so the same call converts in both directions: bytes 12 34 become 34
// 12 and back.
QBX_STATUS swap_value(void *value, size_t n) {
    if (!value) return QBX_INV_PTR;
    reverse(static_cast<uint8_t *>(value), n);
    return QBX_SUCCESS;
}

}  // namespace

extern "C" QBX_STATUS QbxCopyData(QBX_SESSION session, const void *source, void *destination, uint32_t count,
                                  uint16_t width, uint32_t *moved) {
    return move(Move::Copy, session, source, destination, count, width, moved);
}
extern "C" QBX_STATUS QbxPopData(QBX_SESSION session, const void *source, void *destination, uint32_t count,
                                 uint16_t width, uint32_t *moved) {
    return move(Move::Pop, session, source, destination, count, width, moved);
}
extern "C" QBX_STATUS QbxPushData(QBX_SESSION session, const void *source, void *destination, uint32_t count,
                                  uint16_t width, uint32_t *moved) {
    return move(Move::Push, session, source, destination, count, width, moved);
}

// The direction in a forwarder's name is not checked. move finds out from the addresses which
// sides are mapped, so all names for one kind of move act alike.
#define VXIBUS_FORWARD(name, to)                                                                                \
    extern "C" QBX_STATUS name(QBX_SESSION session, const void *source, void *destination, uint32_t count,      \
                               uint16_t width, uint32_t *moved) {                                               \
        return to(session, source, destination, count, width, moved);                                           \
    }
VXIBUS_FORWARD(BasicCopyQbxToVME, QbxCopyData)
VXIBUS_FORWARD(BasicCopyVMEToQbx, QbxCopyData)
VXIBUS_FORWARD(BasicCopyVMEToVME, QbxCopyData)
VXIBUS_FORWARD(BasicPopQbxToVME, QbxPopData)
VXIBUS_FORWARD(BasicPopVMEToQbx, QbxPopData)
VXIBUS_FORWARD(BasicPopVMEToVME, QbxPopData)
VXIBUS_FORWARD(BasicPushQbxToVME, QbxPushData)
VXIBUS_FORWARD(BasicPushVMEToQbx, QbxPushData)
VXIBUS_FORWARD(BasicPushVMEToVME, QbxPushData)

extern "C" QBX_STATUS QbxSwap16(void *value) { return swap_value(value, 2); }
extern "C" QBX_STATUS QbxSwap32(void *value) { return swap_value(value, 4); }
extern "C" QBX_STATUS QbxSwap48(void *value) { return swap_value(value, 6); }
extern "C" QBX_STATUS QbxSwap64(void *value) { return swap_value(value, 8); }
extern "C" QBX_STATUS QbxSwap80(void *value) { return swap_value(value, 10); }

// count is in bytes, not elements. Single bytes return success before the size test, as there is
// nothing to swap.
extern "C" QBX_STATUS QbxSwapBuffer(void *buffer, uint32_t count, uint16_t width) {
    if (!buffer) return QBX_INV_PTR;
    size_t unit;
    switch (width) {
    case 1: return QBX_SUCCESS;
    case 4: unit = 2; break;
    case 8: unit = 4; break;
    case 16: unit = 6; break;
    case 32: unit = 8; break;
    case 64: unit = 10; break;
    // Code 2 and codes with bit 128 set are refused here, although copy accepts them.
    default: return QBX_INV_WIDTH;
    }
    // Tested before anything is changed: 12 bytes with code 16 make two units of 6, while 10 bytes
    // with code 8 leave 2 over and the buffer stays untouched.
    if (count % unit) return QBX_INV_SIZE;
    // A count of 0 leaves the buffer as it is.
    for (auto *p = static_cast<uint8_t *>(buffer); count; p += unit, count -= static_cast<uint32_t>(unit))
        reverse(p, unit);
    return QBX_SUCCESS;
}
