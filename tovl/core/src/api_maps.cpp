// Maps of VXI address space: windows the driver maps for the session, and
// reads, writes and moves through them.  A map's handle is what the
// driver's map entry stored; TOVL hands out and takes back only the
// handles it holds for the session, and dereferences a handle only when
// the driver's maps are process addresses.
#include <algorithm>
#include <cstring>
#include <vector>

#include "access.h"
#include "errors.h"
#include "io.h"
#include "maps.h"

using namespace tovl::core;

namespace {

// Maps bus windows and moves data through them, as single items or as blocks. A mapped window is
// recorded in the session's list; later calls look their handle up there under the session mutex,
// check the range against the window and release the lock before touching the bus. The recorded
// kind picks the route: process addresses go through access_read and access_write, opaque handles
// go to the driver as commands. The exported functions at the end hand their results to finish.
constexpr uint64_t PAGE_BYTES = 0x10000;

// Spaces 0-2 are A16, A24 and A32 of the bus; 3 is the registers of the
// session's device (one page) and 4 its A24 memory.
bool valid_space(int space) { return space >= 0 && space <= 2; }
bool valid_map_space(int space) { return space >= 0 && space <= 4; }
// 64 KB pages of each space.
constexpr uint64_t SPACE_PAGES[] = {1, 256, 0x10000, 1, 256};
bool valid_width(int bits) { return bits == 8 || bits == 16 || bits == 32; }
uint64_t window_bytes(const SessionMap &m) { return m.pages * PAGE_BYTES; }

// The session's map that holds address (a handle, or an address inside
// a process-address map); false when none.
bool find_map_locked(Session &s, uintptr_t address, SessionMap *out, uintptr_t *offset) {
    for (const SessionMap &m : s.maps) {
        auto base = reinterpret_cast<uintptr_t>(m.address);
        // The subtraction is unsigned, so one comparison checks both ends: with base 0x20000 and
        // one page, 0x20010 gives 0x10 and matches, while 0x1FFFF wraps to a huge value and does
        // not. An opaque handle has no inside and must match exactly.
        bool inside = m.kind == MapKind::Address ? address - base < window_bytes(m) : address == base;
        if (inside) {
            *out = m;
            *offset = address - base;
            return true;
        }
    }
    return false;
}

bool find_map(Session &s, uintptr_t address, SessionMap *out, uintptr_t *offset) {
    std::lock_guard lock(s.mutex);
    return find_map_locked(s, address, out, offset);
}

// A call on the map at handle itself, with the session's settings taken
// under the same lock: the map calls are the hot path of register access.
struct MapCall {
    SessionMap map;
    int32_t flags;
    uint32_t timeout;
};

int map_call(Session &s, uintptr_t handle, uint32_t offset, int bits, MapCall *c) {
    std::lock_guard lock(s.mutex);
    uintptr_t extra;
    // An address inside a window is found too, but extra is then not 0 and the call is refused:
    // the position belongs in offset.
    if (!find_map_locked(s, handle, &c->map, &extra) || extra != 0) return I_ERR_BADMAP;
    // Widened so that an offset near 4 GB cannot wrap past the check. In a one-page map a 32-bit
    // item at 0xFFFC ends at 0x10000 and passes; at 0xFFFD it fails.
    if (uint64_t{offset} + bits / 8 > window_bytes(c->map)) return I_ERR_PARAM;
    c->flags = s.lockwait ? VORBA_FLAG_LOCKWAIT : 0;
    c->timeout = s.timeout;
    return 0;
}

int driver_docmd(Session &s, const MapCall &c, int32_t code, int32_t length, void *data) {
    if (!s.entries().docmd) return I_ERR_NOTSUPP;
    return s.entries().docmd(s.driver_session, c.flags, c.timeout, code, length, sizeof(void *), data);
}

int map_window(INST id, int space, uint32_t page, uint32_t pages, char **address) {
    *address = nullptr;
    // The space is tested first because it indexes SPACE_PAGES. The sum is 64 bits wide so that a
    // large page cannot wrap: in A24, page 255 with 1 page reaches 256 and passes, with 2 pages it
    // fails.
    if (!valid_map_space(space) || pages == 0 || uint64_t{page} + pages > SPACE_PAGES[space]) return I_ERR_PARAM;
    return with_session(id, [&](Session &s) {
        if (!s.entries().map) return I_ERR_NOTSUPP;
        char *got = nullptr;
        int err = s.entries().map(s.driver_session, s.io_flags(), s.io_timeout(), &got, space, page, pages);
        if (err) return err;
        // Success without an address counts as a failure: the map could not be used later, since
        // side_of takes handle 0 as process memory.
        if (!got) return I_ERR_BADMAP;
        std::lock_guard lock(s.mutex);
        s.maps.push_back({got, space, page, pages, map_kind(s.unit->driver)});
        *address = got;
        return 0;
    });
}

// Checks the handle, lets the driver unmap with the lock released, then drops the entry. If the
// driver fails, the entry stays and the other calls still know the map. space, page and pages go
// to the driver as the caller gave them.
int unmap_window(INST id, char *address, int space, uint32_t page, uint32_t pages) {
    return with_session(id, [&](Session &s) {
        {
            std::lock_guard lock(s.mutex);
            auto it = std::find_if(s.maps.begin(), s.maps.end(), [&](const SessionMap &m) { return m.address == address; });
            if (it == s.maps.end()) return I_ERR_BADMAP;
        }
        if (!s.entries().unmap) return I_ERR_NOTSUPP;
        int err = s.entries().unmap(s.driver_session, address, space, page, pages);
        if (err) return err;
        std::lock_guard lock(s.mutex);
        // Searched again because other threads may have changed the list while the lock was free,
        // which makes the first iterator unusable.
        auto it = std::find_if(s.maps.begin(), s.maps.end(), [&](const SessionMap &m) { return m.address == address; });
        if (it != s.maps.end()) s.maps.erase(it);
        return 0;
    });
}

// One item of width bits at offset of the map given by handle.
int fetch(INST id, uintptr_t handle, uint32_t offset, int bits, uint32_t *value) {
    if (!value) return I_ERR_PARAM;
    return with_session(id, [&](Session &s) {
        MapCall c;
        if (int err = map_call(s, handle, offset, bits, &c)) return err;
        if (c.map.kind == MapKind::Address) return access_read(handle + offset, bits, value);
        uint64_t result = 0;
        vorba_peek p{c.map.address, offset, bits, &result};
        int err = driver_docmd(s, c, VORBA_CMD_PEEK, sizeof p, &p);
        // Keeps the low bits of the result: 8 gives the mask 0xFF and 16 gives 0xFFFF. 32 is a
        // separate case because shifting a 32-bit 1 by 32 is undefined. On an error *value stays
        // as it was.
        if (!err) *value = static_cast<uint32_t>(result & (bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1));
        return err;
    });
}

int store(INST id, uintptr_t handle, uint32_t offset, int bits, uint32_t value) {
    return with_session(id, [&](Session &s) {
        MapCall c;
        if (int err = map_call(s, handle, offset, bits, &c)) return err;
        if (c.map.kind == MapKind::Address) return access_write(handle + offset, bits, value);
        vorba_poke p{c.map.address, offset, bits, value, 0};
        return driver_docmd(s, c, VORBA_CMD_POKE, sizeof p, &p);
    });
}

void swap_items(void *buf, uint64_t bytes, int bits) {
    // Single bytes have no order, and iorderswap would reject a width of 1 and record an error.
    if (bits > 8) iorderswap(buf, static_cast<uint32_t>(bytes), bits / 8);
}

// One side of a move: a map of the session (offset inside it) or, with
// handle 0, process memory at offset.
struct Side {
    bool local;
    SessionMap map;
    uintptr_t offset;
    int bits;
    bool step;
};

int side_of(Session &s, uintptr_t handle, uintptr_t offset, int bits, int increment, uint32_t count, Side *out) {
    out->local = handle == 0;
    out->offset = offset;
    out->bits = bits;
    out->step = increment != 0;
    if (out->local) return offset ? 0 : I_ERR_PARAM;
    uintptr_t extra;
    if (!find_map(s, handle, &out->map, &extra) || extra != 0) return I_ERR_BADMAP;
    // A side that does not step touches one item's bytes whatever the count: 100 items of 16 bits
    // span 200 bytes when stepping and 2 when not.
    uint64_t span = out->step ? uint64_t{count} * (bits / 8) : bits / 8;
    // Comparing with the room left after offset avoids a sum that could wrap. In a 0x10000-byte
    // window at offset 0xFF80, 64 items of 16 bits need 0x80 bytes and just fit; 65 do not.
    if (offset > window_bytes(out->map) || span > window_bytes(out->map) - offset) return I_ERR_PARAM;
    return 0;
}

uintptr_t item_address(const Side &side, uint32_t i) {
    uintptr_t base = side.local ? side.offset : reinterpret_cast<uintptr_t>(side.map.address) + side.offset;
    return base + (side.step ? uintptr_t{i} * (side.bits / 8) : 0);
}

// Process-address maps and process memory: item by item through the
// accessor (plain memory on the local side).  A bus error ends the move;
// the items before it have been moved.
int move_by_items(const Side &from, const Side &to, uint32_t count, bool swap) {
    for (uint32_t i = 0; i < count; ++i) {
        uintptr_t a = item_address(from, i), b = item_address(to, i);
        uint32_t v = 0;
        if (from.local) std::memcpy(&v, reinterpret_cast<void *>(a), from.bits / 8);
        else if (int err = access_read(a, from.bits, &v)) return err;
        if (swap) swap_items(&v, from.bits / 8, from.bits);
        if (to.local) std::memcpy(reinterpret_cast<void *>(b), &v, to.bits / 8);
        else if (int err = access_write(b, to.bits, v)) return err;
    }
    return 0;
}

// Opaque maps: one block copy of the driver.  The driver moves bytes as
// they are, so a swap is made on the process side.
int move_by_driver(Session &s, const Side &from, const Side &to, uint32_t count, bool swap) {
    uint64_t bytes = uint64_t{count} * (from.bits / 8);
    std::vector<unsigned char> staged;
    uintptr_t source = from.offset;
    if (swap && from.local) {
        // The swap is made in a copy, so the caller's source buffer is left unchanged. A source
        // that does not step has just one item to copy.
        staged.resize(from.step ? bytes : from.bits / 8);
        std::memcpy(staged.data(), reinterpret_cast<void *>(from.offset), staged.size());
        swap_items(staged.data(), staged.size(), from.bits);
        source = reinterpret_cast<uintptr_t>(staged.data());
    }
    // The last two words pack the source in the high half and the destination in the low half:
    // 16-bit items give 0x100010, and a stepping source with a fixed destination gives 0x10000.
    // When staged is used, source points into it, so it must outlive the call below.
    vorba_blockcopy c{source,
                      to.offset,
                      count,
                      VORBA_BLOCKCOPY_OP,
                      from.local ? nullptr : from.map.address,
                      to.local ? nullptr : to.map.address,
                      static_cast<uint32_t>(from.bits) << 16 | static_cast<uint32_t>(to.bits),
                      (from.step ? 1u << 16 : 0u) | (to.step ? 1u : 0u)};
    int err = session_docmd(s, VORBA_CMD_BLOCKCOPY, sizeof c, sizeof(void *), &c);
    if (!err && swap && to.local) swap_items(reinterpret_cast<void *>(to.offset), to.step ? bytes : to.bits / 8, to.bits);
    return err;
}

int block_move(INST id, uintptr_t src, uintptr_t src_offset, int src_bits, int src_increment, uintptr_t dst,
               uintptr_t dst_offset, int dst_bits, int dst_increment, uint32_t count, int swap) {
    if (!valid_width(src_bits) || src_bits != dst_bits) return I_ERR_PARAM;
    return with_session(id, [&](Session &s) {
        Side from, to;
        if (int err = side_of(s, src, src_offset, src_bits, src_increment, count, &from)) return err;
        if (int err = side_of(s, dst, dst_offset, dst_bits, dst_increment, count, &to)) return err;
        // Tested after both sides, so a bad handle is reported even for an empty move.
        if (count == 0) return 0;
        // One opaque side is enough to need the driver. kind is read only for map sides, as the
        // map of a local side is not filled.
        bool opaque = (!from.local && from.map.kind == MapKind::Handle) || (!to.local && to.map.kind == MapKind::Handle);
        return opaque ? move_by_driver(s, from, to, count, swap != 0) : move_by_items(from, to, count, swap != 0);
    });
}

// A FIFO read: every item from one address of a map into buffer.
int pop_fifo(INST id, void *fifo, void *buffer, uint32_t count, int swap, int bits) {
    if (!buffer && count) return I_ERR_PARAM;
    return with_session(id, [&](Session &s) {
        SessionMap m;
        uintptr_t offset;
        // fifo may point inside a process-address map, while block_move takes only the handle
        // itself, so the address is split: 0x40000020 in a map at 0x40000000 becomes that handle
        // and offset 0x20.
        if (!find_map(s, reinterpret_cast<uintptr_t>(fifo), &m, &offset)) return I_ERR_BADMAP;
        return block_move(id, reinterpret_cast<uintptr_t>(m.address), offset, bits, 0, 0,
                          reinterpret_cast<uintptr_t>(buffer), bits, 1, count, swap);
    });
}

}  // namespace

extern "C" int imapinfo(INST id, int space, int *windows, int *pages) {
    if (!valid_space(space) || !windows || !pages) return finish(id, I_ERR_PARAM);
    int32_t d[3] = {space, 0, 0};
    int err = id_docmd(id, VORBA_CMD_PAGES, sizeof d, 4, d);
    if (!err) {
        *windows = d[1];
        *pages = d[2];
    }
    return finish(id, err);
}

// A failure returns 0; finish keeps the reason as the thread's last error.
extern "C" uintptr_t imapx(INST id, int space, uint32_t page, uint32_t pages) {
    char *address = nullptr;
    int err = map_window(id, space, page, pages, &address);
    finish(id, err);
    return reinterpret_cast<uintptr_t>(address);
}

extern "C" int iunmapx(INST id, uintptr_t handle, int space, uint32_t page, uint32_t pages) {
    return finish(id, unmap_window(id, reinterpret_cast<char *>(handle), space, page, pages));
}

extern "C" char *imap(INST id, int space, uint32_t page, uint32_t pages, char *) {
    char *address = nullptr;
    finish(id, map_window(id, space, page, pages, &address));
    return address;
}

extern "C" int iunmap(INST id, char *address, int space, uint32_t page, uint32_t pages) {
    return finish(id, unmap_window(id, address, space, page, pages));
}

// Sets flag to 1 when the map consists of process addresses and 0 when its handle is opaque. An
// unknown handle gives I_ERR_BADMAP and leaves flag alone.
extern "C" int iderefptr(INST id, uintptr_t handle, unsigned char *flag) {
    if (!flag) return finish(id, I_ERR_PARAM);
    return finish(id, with_session(id, [&](Session &s) {
                      SessionMap m;
                      uintptr_t offset;
                      if (!find_map(s, handle, &m, &offset)) return I_ERR_BADMAP;
                      *flag = m.kind == MapKind::Address ? 1 : 0;
                      return 0;
                  }));
}

extern "C" int ifetchx8(INST id, uintptr_t handle, uint32_t offset, uint8_t *value) {
    uint32_t v = 0;
    // A null value is passed on as null so that fetch reports it; the write below then happens
    // after success only.
    int err = fetch(id, handle, offset, 8, value ? &v : nullptr);
    if (!err) *value = static_cast<uint8_t>(v);
    return finish(id, err);
}

extern "C" int ifetchx16(INST id, uintptr_t handle, uint32_t offset, uint16_t *value) {
    uint32_t v = 0;
    int err = fetch(id, handle, offset, 16, value ? &v : nullptr);
    if (!err) *value = static_cast<uint16_t>(v);
    return finish(id, err);
}

extern "C" int ifetchx32(INST id, uintptr_t handle, uint32_t offset, uint32_t *value) {
    return finish(id, fetch(id, handle, offset, 32, value));
}

extern "C" int istorex8(INST id, uintptr_t handle, uint32_t offset, uint8_t value) {
    return finish(id, store(id, handle, offset, 8, value));
}

extern "C" int istorex16(INST id, uintptr_t handle, uint32_t offset, uint16_t value) {
    return finish(id, store(id, handle, offset, 16, value));
}

extern "C" int istorex32(INST id, uintptr_t handle, uint32_t offset, uint32_t value) {
    return finish(id, store(id, handle, offset, 32, value));
}

extern "C" int iblockmovex(INST id, uintptr_t src, uintptr_t src_offset, int src_width, int src_increment,
                           uintptr_t dst, uintptr_t dst_offset, int dst_width, int dst_increment, uint32_t count,
                           int swap) {
    return finish(id, block_move(id, src, src_offset, src_width, src_increment, dst, dst_offset, dst_width,
                                 dst_increment, count, swap));
}

// count is in 16-bit items, so buffer must hold 2 * count bytes.
extern "C" int iwpopfifo(INST id, void *fifo, void *buffer, uint32_t count, int swap) {
    return finish(id, pop_fifo(id, fifo, buffer, count, swap, 16));
}

extern "C" int ilpopfifo(INST id, void *fifo, void *buffer, uint32_t count, int swap) {
    return finish(id, pop_fifo(id, fifo, buffer, count, swap, 32));
}
