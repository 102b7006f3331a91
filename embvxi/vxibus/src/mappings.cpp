// Bus memory mapping: page mappings and windows of A16, A24 and A32, the
// controller's shared memory and its own memory; the mapping list of each
// session, its release, and the accessor model of the mapped ranges.
#include "mappings.h"

#include <cstring>
#include <new>

#include "session_call.h"
#include "winhost/access.h"
#include "winhost/device.h"

using namespace vxibus;

namespace vxibus {
namespace {

// Must stay a power of two: the page address is found by masking with kPage - 1.
constexpr uint32_t kPage = 4096;

// The range of a space code for page mappings (window: the window
// ranges): false for a code outside the three spaces.
bool space_range(uint16_t space, bool window, uint32_t &low, uint32_t &high, bool &a32) {
    // low and high are left unset when the result is false, so a caller must test the result
    // before using them.
    a32 = false;
    switch (space) {
    case 1: case 8:
        low = env16(window ? BUS_ENV_WINDOW_A16_LOW : BUS_ENV_PAGE_A16_LOW);
        high = env16(window ? BUS_ENV_WINDOW_A16_HIGH : BUS_ENV_PAGE_A16_HIGH);
        return true;
    case 2: case 16: case 32: case 64:
        low = env32(window ? BUS_ENV_WINDOW_A24_LOW : BUS_ENV_PAGE_A24_LOW);
        high = env32(window ? BUS_ENV_WINDOW_A24_HIGH : BUS_ENV_PAGE_A24_HIGH);
        return true;
    case 4: case 128: case 256: case 512:
        low = env32(window ? BUS_ENV_WINDOW_A32_LOW : BUS_ENV_PAGE_A32_LOW);
        high = env32(window ? BUS_ENV_WINDOW_A32_HIGH : BUS_ENV_PAGE_A32_HIGH);
        // Tells QbxMapBusMemory that the range may be the full 32-bit space, whose byte count does
        // not fit in 32 bits.
        a32 = true;
        return true;
    default: return false;
    }
}

BusMapping *new_mapping() {
    // The arena block is a charge against the library's arena and holds no data; the mapping
    // itself lives on the heap. Both must be had, and a failed allocation gives the block back.
    const uint32_t block = library().arena.alloc(kMappingCharge);
    if (!block) return nullptr;
    auto *m = new (std::nothrow) BusMapping{};
    if (!m) {
        library().arena.free(block);
        return nullptr;
    }
    m->arena_block = block;
    return m;
}

// Frees the charge and the object, but neither unlinks the mapping nor tells the driver; the
// caller must have done both where they apply.
void discard(BusMapping *m) {
    library().arena.free(m->arena_block);
    delete m;
}

// New mappings go to the head, which is what makes find_bus_mapping return the newest one first.
void link(BusSession &s, BusMapping *m) {
    auto *head = static_cast<BusMapping *>(s.mappings);
    m->next = head;
    m->previous = nullptr;
    if (head) head->previous = m;
    s.mappings = m;
}

// The accessor model of the routed ranges: each access is one request-8
// move of its width between the mapping and a local word.  The mapping is
// looked up again under the process lock, so an access racing its release
// reads all ones and writes nothing.
BusMapping *routed_mapping(uintptr_t address, BusSession **owner) {
    // The accessor passes a bare address, so all sessions are searched. Shared and controller
    // views have reserved 0 and are skipped, since they are not routed.
    for (BusSession *s = library().sessions; s; s = s->next)
        if (BusMapping *m = find_bus_mapping(*s, address); m && m->reserved) {
            *owner = s;
            return m;
        }
    return nullptr;
}

// These are width codes, not byte counts: 16 bits is code 4 and 32 bits is code 8.
uint16_t width_of_bits(int bits) { return bits == 8 ? 1 : bits == 16 ? 4 : 8; }

int16_t access_move(uintptr_t address, int bits, bool write, uint32_t &value) {
    // The lock is held through the request as well as the lookup, since m and s are used until the
    // record is filled and the driver has answered.
    Guard g(library().lock);
    BusSession *s = nullptr;
    BusMapping *m = routed_mapping(address, &s);
    if (!m) return QBX_INV_MAP;
    busward_move_record r{};
    r.handle = s->driver_handle;
    const busward_move_side bus = move_side(m, address), local{0, 0, 0, BUS_KIND_PROCESS, 0, 0};
    r.source = write ? local : bus;
    r.destination = write ? bus : local;
    r.width = width_of_bits(bits);
    // The count is in bytes, so a 32-bit access has width code 8 and count 4.
    r.count = static_cast<uint32_t>(bits / 8);
    uint8_t bytes[4] = {};
    // On a little-endian processor the low bytes come first, so an 8-bit write sends the low byte
    // of value.
    std::memcpy(bytes, &value, 4);
    uint32_t got = 0;
    const int16_t status = write ? send_request_data(BUSWARD_COPY, &r, sizeof r, bytes, r.count, nullptr, 0, nullptr)
                                 : send_request_data(BUSWARD_COPY, &r, sizeof r, nullptr, 0, bytes, r.count, &got);
    // model_read passes value as 0, so the bytes beyond the width stay 0 and a narrow read comes
    // back zero-extended.
    if (!write) std::memcpy(&value, bytes, 4);
    return status;
}

// A failed access is the accessor's fault (a bus error to the processor);
// a read then gives all ones, as an unanswered bus access does.
uint32_t model_read(void *, uintptr_t address, int bits) {
    uint32_t value = 0;
    if (access_move(address, bits, false, value) == QBX_SUCCESS) return value;
    kdh_access_fault();
    // The ones are cut to the access width: 8 bits give 0xFF, 16 give 0xFFFF. bits must be from 1
    // to 32, as a shift by 32 is undefined.
    return 0xFFFFFFFFu >> (32 - bits);
}

void model_write(void *, uintptr_t address, int bits, uint32_t value) {
    if (access_move(address, bits, true, value) != QBX_SUCCESS) kdh_access_fault();
}

// Reserves and routes the mapping's range: false when it cannot be had.
bool route(BusMapping *m) {
    // Rounds up to whole pages: 4097 bytes reserve 8192. The sum is made in size_t, so where that
    // has 64 bits a length of 0xFFFFFFFF does not wrap.
    const size_t size = (static_cast<size_t>(m->length) + kPage - 1) / kPage * kPage;
    void *base = kdh_access_reserve(size);
    if (!base) return false;
    // No context is needed, because the callbacks find the mapping from the address.
    const kdh_access_model model{nullptr, model_read, model_write};
    if (kdh_access_route(reinterpret_cast<uintptr_t>(base), size, &model) != 0) {
        kdh_access_release(base, size);
        return false;
    }
    m->process_base = static_cast<uint8_t *>(base);
    // Set last, once reserving and routing have both succeeded; a nonzero value is what
    // routed_mapping and unroute take as the sign of a live route.
    m->reserved = size;
    return true;
}

void unroute(BusMapping *m) {
    if (!m->reserved) return;
    // The route goes before the address range; the other way round, the range could be handed out
    // again while still routed here.
    kdh_access_unroute(reinterpret_cast<uintptr_t>(m->process_base));
    kdh_access_release(m->process_base, m->reserved);
    m->reserved = 0;
}

// Request 61 for a filled record, then the route: the status, the record
// linked on success, else given back.
QBX_STATUS map_bus(BusSession &s, BusMapping *m, uint8_t **out) {
    // From here on m belongs to this function: it is linked or discarded on each path, so the
    // caller must not touch it after the call.
    busward_map_record r{s.driver_handle, m->space, m->order, m->kind, m->page_base, 0, m->length, 0, 0};
    const int16_t status = send_request(BUSWARD_MAP_BUS, &r, sizeof r);
    if (status != QBX_SUCCESS) {
        discard(m);
        return status;
    }
    m->driver_value = r.driver_value;
    // A window's moves are addressed by the offset in the window alone, a page mapping's by the
    // driver's base plus the offset.
    m->move_base = m->kind == BUS_KIND_PAGE ? r.process_base : 0;
    // Kept because the release request must send this value back.
    m->view = r.process_base;
    if (!route(m)) {
        // The driver has already made its mapping, so it is released with the same record, its
        // status field cleared of the first answer.
        r.status = 0;
        send_request(BUSWARD_RELEASE_BUS, &r, sizeof r);
        discard(m);
        return QBX_OUT_OF_RSRCS;
    }
    // Linked only when routed, so no lookup meets a mapping without its process base. The returned
    // pointer keeps the place in the page: address 0x1234 gives the base of page 0x1000 plus
    // 0x234.
    link(s, m);
    *out = m->process_base + m->offset;
    return QBX_SUCCESS;
}

// Finds the mapping for an unmap: space 0x8000 only for shared memory,
// 0x4000 only for controller memory, every other for the bus.
QBX_STATUS unmap(QBX_SESSION session, const void *address, int which) {
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        // Any address inside the mapping will do, not just the one the map call returned.
        BusMapping *m = find_bus_mapping(s, reinterpret_cast<uintptr_t>(address));
        if (!m) return QBX_INV_MAP;
        const int kind = m->space == BUS_SPACE_SHARED ? 1 : m->space == BUS_SPACE_CONTROLLER ? 2 : 0;
        // A mapping of another kind is left in place, and the caller gets the same status as for
        // an unknown address.
        if (kind != which) return QBX_INV_MAP;
        release_bus_mapping(s, m);
        return QBX_SUCCESS;
    });
}

}  // namespace

BusMapping *find_bus_mapping(BusSession &s, uintptr_t address) {
    for (auto *m = static_cast<BusMapping *>(s.mappings); m; m = m->next) {
        const auto base = reinterpret_cast<uintptr_t>(m->process_base);
        // Testing the lower bound first keeps the subtraction from wrapping, and comparing the
        // distance avoids adding base and length. A length of 4096 holds base + 4095 but not base
        // + 4096. Bytes between length and the rounded-up reservation belong to no mapping, so an
        // access there faults.
        if (address >= base && address - base < m->length) return m;
    }
    return nullptr;
}

void release_bus_mapping(BusSession &s, BusMapping *m) {
    if (m->space == BUS_SPACE_CONTROLLER) {
        busward_memory_record r{s.driver_handle, m->page_base, m->length, m->view, 0};
        send_request(BUSWARD_RELEASE_CONTROLLER, &r, sizeof r);
    } else if (m->space == BUS_SPACE_SHARED) {
        busward_memory_record r{s.driver_handle, m->page_base, m->length, m->view, 0};
        send_request(BUSWARD_RELEASE_SHARED, &r, sizeof r);
    } else {
        // Processor accesses are cut off before the driver is told to drop the mapping behind
        // them.
        unroute(m);
        busward_map_record r{s.driver_handle, m->space, m->order,  m->kind, m->page_base,
                             m->driver_value, m->length, m->view, 0};
        send_request(BUSWARD_RELEASE_BUS, &r, sizeof r);
    }
    // A mapping without a predecessor is the head, so the session's list pointer moves instead.
    // The discard comes last, as the fields are read up to here.
    if (m->previous) m->previous->next = m->next;
    else s.mappings = m->next;
    if (m->next) m->next->previous = m->previous;
    discard(m);
}

// Each release takes the head off the list, so the loop reads the head afresh and ends when the
// list is empty.
void release_all_mappings(BusSession &s) {
    while (auto *m = static_cast<BusMapping *>(s.mappings)) release_bus_mapping(s, m);
}

busward_move_side move_side(const BusMapping *m, uintptr_t address) {
    // Shared and controller memory count as process memory.
    if (!m || m->kind == BUS_KIND_PROCESS) return {0, 0, 0, BUS_KIND_PROCESS, 0, 0};
    // m must hold the address, so the distance is below the 32-bit length and the cast loses
    // nothing.
    const auto offset = static_cast<uint32_t>(address - reinterpret_cast<uintptr_t>(m->process_base));
    return {m->move_base + offset, m->space, m->order, m->kind, m->page_base, m->move_base};
}

}  // namespace vxibus

extern "C" QBX_STATUS QbxMapBusMemory(QBX_SESSION session, uint16_t space, uint16_t order, uint32_t address,
                                      uint32_t size, void **out) {
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        if (!env_allows(space, BUS_ENV_PAGE_SPACES)) return QBX_INV_ADDMOD;
        if (!env_allows(order, BUS_ENV_PAGE_ORDERS)) return QBX_INV_BORDER;
        // Address 0x12345 splits into page 0x12000 and offset 0x345.
        const uint32_t page = address & ~(kPage - 1), offset = address % kPage;
        // At least one page, counted from the page start: offset 0x345 with size 0x10 gives 4096,
        // offset 0xF00 with size 0x200 gives 0x1100. The 64-bit sum keeps a large size from
        // wrapping to a small length.
        const uint64_t length = std::max<uint64_t>(uint64_t{offset} + size, kPage);
        uint32_t low, high;
        bool a32;
        if (!space_range(space, false, low, high, a32)) return QBX_INV_ADDMOD;
        // Bytes from the page to the end of the range, the last one included: high 0xFFFF and page
        // 0xF000 give 0x1000. If page lies above high this wraps, and the page test below catches
        // it.
        uint64_t room = uint64_t{high} - page + 1;
        // Page 0 with high 0xFFFFFFFF gives 0x100000000, and the cap keeps an accepted length
        // within the record's 32-bit field.
        if (a32 && (room & 0xFFFFFFFFu) == 0) room = 0xFFFFFFFFu;  // the whole space
        // A size of 0 needs its own test, since the length would still be a full page.
        if (page < low || page > high || !size || room < length || size > length) return QBX_INV_RANGE;
        if (!out) return QBX_INV_PTR;
        BusMapping *m = new_mapping();
        if (!m) return QBX_OUT_OF_RSRCS;
        m->space = space;
        m->order = order;
        m->kind = BUS_KIND_PAGE;
        m->page_base = page;
        m->offset = offset;
        m->length = static_cast<uint32_t>(length);
        // The caller's own address and size are kept beside the rounded ones for
        // QbxGetMappingAttributes.
        m->requested_address = address;
        m->requested_size = size;
        uint8_t *p = nullptr;
        const QBX_STATUS status = map_bus(s, m, &p);
        // out is written on success alone; on failure map_bus has already freed m.
        if (status == QBX_SUCCESS) *out = p;
        return status;
    });
}

extern "C" QBX_STATUS QbxMapBusMemoryExt(QBX_SESSION session, uint16_t space, uint16_t order, uint32_t address,
                                         void **out) {
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        if (!env_allows(space, BUS_ENV_WINDOW_SPACES)) return QBX_INV_ADDMOD;
        if (!env_allows(order, BUS_ENV_WINDOW_ORDERS)) return QBX_INV_BORDER;
        const uint32_t w = env32(BUS_ENV_WINDOW_SIZE);
        // Rounds down to a multiple of w, which must be a power of two: w 0x10000 takes 0x12345678
        // to base 0x12340000 and offset 0x5678. With w 0 the base is 0, and the range check below
        // refuses the call.
        const uint32_t base = address & (0u - w), offset = address - base;
        uint32_t low, high;
        bool a32;
        if (!space_range(space, true, low, high, a32)) return QBX_INV_ADDMOD;
        if (!w || address < low || address > high) return QBX_INV_RANGE;
        if (!out) return QBX_INV_PTR;
        BusMapping *m = new_mapping();
        if (!m) return QBX_OUT_OF_RSRCS;
        m->space = space;
        m->order = order;
        m->kind = BUS_KIND_WINDOW;
        m->page_base = base;
        m->offset = offset;
        m->length = w;
        m->requested_address = address;
        // The caller gives no size, so the attributes report the whole window.
        m->requested_size = w;
        uint8_t *p = nullptr;
        const QBX_STATUS status = map_bus(s, m, &p);
        if (status == QBX_SUCCESS) *out = p;
        return status;
    });
}

extern "C" QBX_STATUS QbxMapSharedMemory(QBX_SESSION session, uint32_t *bus_address, uint32_t *size, void **out) {
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        if (!bus_address || !size || !out) return QBX_INV_PTR;
        // The driver chooses the region and fills in address, size and view, so the record goes
        // out with zeros.
        busward_memory_record r{s.driver_handle, 0, 0, 0, 0};
        const int16_t status = send_request(BUSWARD_MAP_SHARED, &r, sizeof r);
        if (status != QBX_SUCCESS) return status;
        BusMapping *m = new_mapping();
        auto *view = static_cast<uint8_t *>(kdh_device_view(library().device, r.view));
        // The driver's mapping exists by now, so failing to get either the record or the view must
        // release it as well as the record.
        if (!m || !view) {
            if (m) discard(m);
            send_request(BUSWARD_RELEASE_SHARED, &r, sizeof r);
            return QBX_OUT_OF_RSRCS;
        }
        m->space = BUS_SPACE_SHARED;
        m->order = 1;
        m->kind = BUS_KIND_PROCESS;
        m->page_base = m->driver_value = m->requested_address = r.address;
        m->length = m->requested_size = r.size;
        // A direct view, with reserved left at 0: accesses go straight to this memory, without the
        // accessor.
        m->process_base = view;
        m->view = r.view;
        link(s, m);
        *bus_address = r.address;
        *size = r.size;
        *out = view;
        return QBX_SUCCESS;
    });
}

extern "C" QBX_STATUS QbxMapQbxMemory(QBX_SESSION session, uint32_t address, uint32_t size, void **out) {
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        const uint32_t page = address & ~(kPage - 1), offset = address % kPage;
        const uint64_t length = std::max<uint64_t>(uint64_t{offset} + size, kPage);
        // No environment range applies here; the length just has to fit the 32-bit fields.
        if (!size || length > 0xFFFFFFFFu) return QBX_INV_RANGE;
        if (!out) return QBX_INV_PTR;
        // Made before the request, so running out of arena needs no release at the driver.
        BusMapping *m = new_mapping();
        if (!m) return QBX_OUT_OF_RSRCS;
        busward_memory_record r{s.driver_handle, page, static_cast<uint32_t>(length), 0, 0};
        const int16_t status = send_request(BUSWARD_MAP_CONTROLLER, &r, sizeof r);
        auto *view = status == QBX_SUCCESS ? static_cast<uint8_t *>(kdh_device_view(library().device, r.view))
                                           : nullptr;
        // A null view covers two cases: the request failed, and its status is returned, or the
        // view could not be had, and the driver's mapping is released first.
        if (!view) {
            if (status == QBX_SUCCESS) send_request(BUSWARD_RELEASE_CONTROLLER, &r, sizeof r);
            discard(m);
            return status == QBX_SUCCESS ? static_cast<QBX_STATUS>(QBX_OUT_OF_RSRCS) : status;
        }
        m->space = BUS_SPACE_CONTROLLER;
        m->order = 0;
        m->kind = BUS_KIND_PROCESS;
        m->page_base = m->driver_value = page;
        m->offset = offset;
        m->length = static_cast<uint32_t>(length);
        m->requested_address = address;
        m->requested_size = size;
        // The base is the view of the whole page; the caller's pointer lies offset bytes into it.
        m->process_base = view;
        m->view = r.view;
        link(s, m);
        *out = view + offset;
        return QBX_SUCCESS;
    });
}

// The last argument names the kind expected, so shared memory passed here gives QBX_INV_MAP and
// stays mapped.
extern "C" QBX_STATUS QbxUnmapBusMemory(QBX_SESSION session, void *address) { return unmap(session, address, 0); }
extern "C" QBX_STATUS QbxUnmapSharedMemory(QBX_SESSION session, void *address) { return unmap(session, address, 1); }
extern "C" QBX_STATUS QbxUnmapQbxMemory(QBX_SESSION session, void *address) { return unmap(session, address, 2); }

extern "C" QBX_STATUS QbxValidateBusMapping(QBX_SESSION session, void *address) {
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        BusMapping *m = find_bus_mapping(s, reinterpret_cast<uintptr_t>(address));
        if (!m) return QBX_INV_MAP;
        // For the other kinds, being found in the session's list is all the validation there is; a
        // window is also put to the driver.
        if (m->kind != BUS_KIND_WINDOW) return QBX_SUCCESS;
        busward_validate_record r{s.driver_handle, m->space, m->order, m->page_base, 0};
        return send_request(BUSWARD_VALIDATE_WINDOW, &r, sizeof r);
    });
}

extern "C" QBX_STATUS QbxGetMappingAttributes(QBX_SESSION session, void *address, uint16_t *space, uint16_t *order,
                                              uint32_t *requested_address, uint32_t *requested_size) {
    return on_session(session, [&](BusSession &s) -> QBX_STATUS {
        // On any failure the four outputs are left unwritten.
        if (!space || !order || !requested_address || !requested_size) return QBX_INV_PTR;
        BusMapping *m = find_bus_mapping(s, reinterpret_cast<uintptr_t>(address));
        if (!m) return QBX_INV_MAP;
        *space = m->space;
        *order = m->order;
        *requested_address = m->requested_address;
        *requested_size = m->requested_size;
        return QBX_SUCCESS;
    });
}
