// Building the device list: the entries of the file's records and the
// registers of the VXI devices, read once at load.
#include "device_list.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "embvxi/busward_records.h"

namespace zrdb {
namespace {

// The arena's charge of an entry's fixed fields and of a stored text.
constexpr uint32_t kEntryCharge = 64;

// Follows strtol: leading digits count and the rest is ignored, so 12abc gives 12 and text without
// a number gives 0. A missing key also gives 0, so callers that must tell absence apart test the
// pointer first.
int32_t decimal(const Assignment *a) { return a ? static_cast<int32_t>(std::strtol(a->value.c_str(), nullptr, 10)) : 0; }

// Both a missing key and a value outside low..high end as -1, the entry's mark for unknown. A
// secondary address written as -1 is therefore stored the same as one left out.
int16_t in_range(const Assignment *a, int32_t low, int32_t high) {
    if (!a) return -1;
    const int32_t v = decimal(a);
    return v >= low && v <= high ? static_cast<int16_t>(v) : -1;
}

// A line map of 7 characters "0"-"7"; any other character or a position
// past the value's end gives 255.
void line_map(const Assignment *a, uint8_t out[7]) {
    for (int i = 0; i < 7; ++i) {
        const char c = a && static_cast<size_t>(i) < a->value.size() ? a->value[static_cast<size_t>(i)] : 0;
        out[i] = c >= '0' && c <= '7' ? static_cast<uint8_t>(c - '0') : 255;
    }
}

// Counts one byte beyond the length of each of the five texts. A GPIB entry named dvm gives 3 + 1
// + 4 = 8, and with the fixed 64 it is charged 72.
uint32_t text_charge(const Entry &e) {
    return static_cast<uint32_t>(e.name.size() + 1 + e.commander.size() + e.make.size() + e.model.size() +
                                 e.address.size() + 4);
}

void read_registers(const DeviceList &list, Entry &e) {
    // Mend: an entry without a valid logical address reads nothing.
    if (e.ula < 0) return;
    uint16_t v = 0;
    if (list.read_register(e.ula, 2, v) == QBX_SUCCESS) e.device_type = v;
    if (list.read_register(e.ula, 0, v) == QBX_SUCCESS) e.id = v;
    if (list.read_register(e.ula, 6, v) == QBX_SUCCESS) e.offset = v;
    // Depends on the id read just above. The top two bits must be 2, as in 0x85D7; 0xC5D7 gives 3
    // and leaves protocol at -1. The fields are 32 bits wide so that a register holding 0xFFFF
    // stays distinct from -1.
    if (e.id != -1 && ((e.id >> 14) & 3) == 2 && list.read_register(e.ula, 8, v) == QBX_SUCCESS) e.protocol = v;
}

int16_t map_a16(DeviceList &list) {
    const bool windows = list.environment[BUS_ENV_WINDOW_SPACES] || list.environment[BUS_ENV_WINDOW_SPACES + 1];
    int16_t status = QBX_SUCCESS;
    // Byte order 2 is tried first, as its words need no swapping. When both fail, the status of
    // the second attempt is returned and the list's mapping fields stay untouched.
    for (uint16_t order : {2, 1}) {
        void *p = nullptr;
        status = windows ? list.bus.map_bus_memory_ext(list.session, 1, order, 0xC000, &p)
                         : list.bus.map_bus_memory(list.session, 1, order, 0xC000, 0x4000, &p);
        if (status == QBX_SUCCESS) {
            list.a16 = static_cast<uint8_t *>(p);
            list.swapped = order == 1;
            return status;
        }
    }
    return status;
}

void free_entries(DeviceList &list) {
    while (Entry *e = list.head) {
        // The head moves on before the entry is deleted, because the link is stored inside it.
        list.head = e->next;
        list.arena.free(e->block);
        delete e;
    }
}

}  // namespace

// Each logical address owns 64 bytes of the mapped area, so address 24, register 4 lies at 64 * 24
// + 4 = 1540. The value is left alone on failure.
int16_t DeviceList::read_register(int la, uint32_t r, uint16_t &value) const {
    if (la < 0 || la > 255) return QBX_INV_ULA;
    const uint32_t at = 64u * static_cast<uint32_t>(la) + r;
    uint16_t v = 0;
    uint32_t moved = 0;
    const int16_t status = bus.copy_data(session, a16 + at, &v, 2, 4, &moved);
    if (status != QBX_SUCCESS) return status;
    // Byte order 1 gives the bytes as the bus holds them; as the reader
    // always has, offsets below 64 (logical address 0) stay as read.
    value = swapped && at >= 64 ? static_cast<uint16_t>((v >> 8) | (v << 8)) : v;
    return QBX_SUCCESS;
}

const Entry *DeviceList::find(const char *name) const {
    for (const Entry *e = head; e; e = e->next)
        if (same_text(e->name, name)) return e;
    return nullptr;
}

void fill_entry(const Record &r, Entry &e) {
    // Relies on the caller having checked that both the name and the media key exist; find() would
    // otherwise return null here.
    e.name = r.find("name")->value;
    const std::string &media = r.find("media")->value;
    e.media = same_text(media, "VXI") ? kVxi : same_text(media, "GPIB") ? kGpib : same_text(media, "NET") ? kNet
                                                                                                            : kUnknown;
    switch (e.media) {
    case kGpib:
        e.primary = in_range(r.find("primary"), 0, 30);
        e.secondary = in_range(r.find("secondary"), 0, 30);
        break;
    case kNet:
        if (const Assignment *a = r.find("address")) {
            e.address = a->value;
            e.has_address = true;
        }
        break;
    case kVxi: {
        if (const Assignment *a = r.find("commander")) {
            e.commander = a->value;
            e.has_commander = true;
        }
        if (const Assignment *a = r.find("make")) e.make = a->value;
        if (const Assignment *a = r.find("model")) e.model = a->value;
        line_map(r.find("handlermap"), e.handlers);
        line_map(r.find("interruptermap"), e.interrupters);
        // Only a record with mxi_bus and without vxi_bus gets 1. Such a device keeps slot -1, as
        // the slot is read just for kind 0.
        e.bus_kind = r.find("vxi_bus") || !r.find("mxi_bus") ? 0 : 1;
        if (e.bus_kind == 0) e.slot = in_range(r.find("slot"), 0, 12);
        e.ula = in_range(r.find("ula"), 0, 255);
        if (const Assignment *a = r.find("bus")) e.bus = static_cast<int16_t>(decimal(a));
        // Its first two characters (a prefix such as 0x) are skipped.
        if (const Assignment *a = r.find("read_protocol_response"))
            e.read_protocol = static_cast<int16_t>(
                std::strtol(a->value.size() > 2 ? a->value.c_str() + 2 : "", nullptr, 16));
        if (const Assignment *a = r.find("servant_area_size")) e.servant_area = static_cast<int16_t>(decimal(a));
        break;
    }
    default: break;
    }
}

// Each stage needs the one before it: the mapping needs the session, and reading registers needs
// the mapping.
int16_t build_list(DeviceList &list) {
    int16_t status = list.bus.verify_environment(list.environment);
    if (status != QBX_SUCCESS) return status;
    if ((status = list.bus.open_session(&list.session)) != QBX_SUCCESS) return status;
    if ((status = map_a16(list)) != QBX_SUCCESS) {
        list.bus.close_session(list.session);
        // Cleared so that a later release_list does not close the session twice.
        list.session = nullptr;
        return status;
    }
    Parse parse;
    if (!read_first_database(list.arena, parse)) status = QBX_OS_ERROR;
    for (const Record &r : parse.records) {
        if (status != QBX_SUCCESS) break;
        // Incomplete records are skipped without failing the load, while an unrecognised media
        // still makes an entry.
        if (!r.find("name") || !r.find("media")) continue;
        auto *e = new (std::nothrow) Entry;
        if (!e) {
            status = QBX_OUT_OF_RSRCS;
            break;
        }
        fill_entry(r, *e);
        // Charged after filling, since the size depends on the stored texts.
        e->block = list.arena.alloc(kEntryCharge + text_charge(*e));
        if (!e->block) {
            // Not linked yet, so release_list would not reach it.
            delete e;
            status = QBX_OUT_OF_RSRCS;
            break;
        }
        if (e->media == kVxi) read_registers(list, *e);
        // Inserting at the head puts later records first, so among duplicates the last one in the
        // file is found.
        e->next = list.head;
        list.head = e;
    }
    // The entries hold their own copies of the texts, so the parse can go on success and failure
    // alike.
    release(list.arena, parse);
    if (status != QBX_SUCCESS) release_list(list);
    return status;
}

void release_list(DeviceList &list) {
    free_entries(list);
    // Unmapping takes the session, so it comes before the close. The pointers are cleared, which
    // makes a repeated call harmless.
    if (list.a16) list.bus.unmap_bus_memory(list.session, list.a16);
    list.a16 = nullptr;
    if (list.session) list.bus.close_session(list.session);
    list.session = nullptr;
}

}  // namespace zrdb
