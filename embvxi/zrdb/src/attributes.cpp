// The attribute tables of the device entries.
#include "attributes.h"

#include "vxibus.h"

namespace zrdb {
namespace {

// kNotHere means the attribute does not apply to this kind of device. kUnknown means it applies,
// but the list holds no value for it.
constexpr int16_t kOk = QBX_SUCCESS, kNotHere = QBX_INV_ATTR, kUnknown = QBX_NO_DATA;

// The class is bits 15-14 of the id and the space bits 13-12: 0x9FFF gives class 2, space 1. An
// unknown id of -1 gives 3 for both, so attributes tied to another class or space answer kNotHere.
int klass(const Entry &e) { return (e.id >> 14) & 3; }
int space(const Entry &e) { return (e.id >> 12) & 3; }
int size_code(const Entry &e) { return (e.device_type >> 12) & 0xF; }
bool known(int32_t v) { return v != -1; }

// The first VXI entry with the bus number and slot 0.
const Entry *slot0_of(const DeviceList &list, const Entry &e) {
    // The search starts at the head and may return e itself when e sits in slot 0.
    for (const Entry *x = list.head; x; x = x->next)
        if (x->media == kVxi && x->bus == e.bus && x->slot == 0) return x;
    return nullptr;
}

// A live register of the entry's device.
int16_t live(const DeviceList &list, const Entry &e, uint32_t reg, int32_t &out) {
    uint16_t v = 0;
    const int16_t s = list.read_register(e.ula, reg, v);
    // out is written only after a successful read, so a bus error leaves the caller's value alone.
    if (s == kOk) out = v;
    return s;
}

int16_t stored(int32_t v, int32_t &out) {
    if (!known(v)) return kUnknown;
    out = v;
    return kOk;
}

int16_t masked_live(const DeviceList &list, const Entry &e, uint32_t reg, int32_t &out, int shift, uint32_t mask) {
    int32_t v = 0;
    const int16_t s = live(list, e, reg, v);
    // The shift is done unsigned and before the mask, so masks are given for the field at bit 0.
    if (s == kOk) out = static_cast<int32_t>((static_cast<uint32_t>(v) >> shift) & mask);
    return s;
}

int16_t vxi_number(const DeviceList &list, const Entry &e, int id, int32_t &out) {
    const int c = klass(e);
    const int32_t m = size_code(e);
    switch (id) {
    case 1: out = e.ula; return kOk;
    case 2: return stored(e.id, out);
    case 3: return stored(e.device_type, out);
    case 4: return live(list, e, 4, out);
    case 5: return stored(e.offset, out);
    case 6: return known(e.id) ? stored(e.id & 0xFFF, out) : kUnknown;
    // The check comes before the mask, since -1 & 0xFFF would pass for a real 0xFFF.
    case 7:
        if (!known(e.device_type) || !known(e.id)) return kUnknown;
        // Outside space 3 the top four bits are the size code and are stripped; in space 3 all 16
        // bits are returned.
        out = space(e) == 3 ? e.device_type : e.device_type & 0xFFF;
        return kOk;
    case 8: return known(e.id) ? stored(c, out) : kUnknown;
    case 9: return known(e.id) ? stored(space(e), out) : kUnknown;
    // Each address owns 64 bytes: address 5 gives 0xC000 + 0x140 = 0xC140.
    case 10: out = 0xC000 + 64 * e.ula; return kOk;
    case 11:
    case 13: {
        if (space(e) != (id == 11 ? 0 : 1)) return kNotHere;
        if (!known(e.id) || !known(e.device_type) || !known(e.offset)) return kUnknown;
        // Only the top m + 1 bits of the offset count. With m = 3 the mask is 0xF000, so offset
        // 0x2345 becomes 0x2000: 0x200000 for id 11 and 0x20000000 for id 13.
        const uint32_t base = static_cast<uint32_t>(e.offset) & (0xFFFFu << (15 - m)) & 0xFFFFu;
        out = static_cast<int32_t>(id == 11 ? base * 256 : base << 16);
        return kOk;
    }
    case 12:
    case 14:
        if (space(e) != (id == 12 ? 0 : 1)) return kNotHere;
        if (!known(e.device_type)) return kUnknown;
        // With m = 3 this is 0x100000 for id 12 and 0x10000000 for id 14. For id 14 with m = 0 the
        // result is 0x80000000, a negative number in an int32_t.
        out = static_cast<int32_t>(1u << ((id == 12 ? 23 : 31) - m));
        return kOk;
    // The mask drops bits 15, 14, 3 and 2, which boolean ids 0 to 3 report one by one.
    case 15: return masked_live(list, e, 4, out, 0, 0x3FF3);
    case 16:
        // Bit 15 of a known protocol rules this attribute out; an unknown protocol does not.
        if (c != 2 || (known(e.protocol) && (e.protocol & 0x8000))) return kNotHere;
        return stored(e.servant_area, out);
    case 17: return stored(e.bus, out);
    case 18: out = e.slot; return kOk;
    case 19: {
        // The commander is stored by name, so its address needs a lookup, and a name missing from
        // the list counts as unknown.
        const Entry *cmdr = e.has_commander ? list.find(e.commander.c_str()) : nullptr;
        if (!cmdr) return kUnknown;
        out = cmdr->ula;
        return kOk;
    }
    case 20: {
        const Entry *x = slot0_of(list, e);
        if (!x) return kUnknown;
        out = x->ula;
        return kOk;
    }
    default: break;
    }
    if (id >= 21 && id <= 27) {
        // A stored 255 stands for none and is returned as -1 with a success status.
        out = e.handlers[id - 21] == 255 ? -1 : e.handlers[id - 21];
        return kOk;
    }
    if (id >= 28 && id <= 34) {
        out = e.interrupters[id - 28] == 255 ? -1 : e.interrupters[id - 28];
        return kOk;
    }
    if (id >= 35 && id <= 38) {
        if (c != 0) return kNotHere;
        // For register value 0xC305, ids 35 to 38 give 0xC305, 3 (bits 15-14), 3 (bits 10-8) and 5
        // (bits 3-0).
        static const int shifts[] = {0, 14, 8, 0};
        static const uint32_t masks[] = {0xFFFF, 0x3, 0x7, 0xF};
        return masked_live(list, e, 8, out, shifts[id - 35], masks[id - 35]);
    }
    if (id >= 39 && id <= 46) {
        if (c != 2) return kNotHere;
        switch (id) {
        case 39: return stored(e.protocol, out);
        case 40: return live(list, e, 10, out);
        case 41: return live(list, e, 12, out);
        case 42: return live(list, e, 14, out);
        case 43: return known(e.protocol) ? stored(e.protocol & 0xF, out) : kUnknown;
        case 44: return stored(e.read_protocol, out);
        // Bits 14-11 are returned in place, not shifted down.
        case 45: return known(e.read_protocol) ? stored(e.read_protocol & 0x7800, out) : kUnknown;
        default: return masked_live(list, e, 10, out, 0, 0x7F);
        }
    }
    if (id >= 47 && id <= 50) {
        if (c != 1) return kNotHere;
        int32_t r = 0;
        const int16_t s = live(list, e, 30, r);
        if (s != kOk) return s;
        // Bit 15 selects the register's layout: id 48 needs it clear, ids 49 and 50 need it set,
        // and id 47 takes either. The value 0xA123 gives 0x123 for id 49 and 2 for id 50.
        const bool high = r & 0x8000;
        if ((id == 48 && high) || (id >= 49 && !high)) return kNotHere;
        out = id == 47 ? r : id == 48 ? (r & 0x7FFF) : id == 49 ? (r & 0xFFF) : ((r >> 12) & 7);
        return kOk;
    }
    return kNotHere;
}

// Bit b of v set (want 1) or clear (want 0).
int16_t bit_of(int32_t v, int b, bool set) { return static_cast<int16_t>((((v >> b) & 1) != 0) == set); }

int16_t vxi_boolean(const DeviceList &list, const Entry &e, int id, int16_t &out) {
    const int c = klass(e);
    int32_t v = 0;
    int16_t s = kOk;
    // The ranges are tested in rising order and return inside, so a later test needs only its
    // upper bound. The caller has already excluded negative ids.
    if (id <= 3) {
        if ((s = live(list, e, 4, v)) != kOk) return s;
        static const int bits[] = {15, 14, 3, 2};
        static const bool set[] = {true, false, true, true};
        out = bit_of(v, bits[id], set[id]);
        return kOk;
    }
    if (id <= 8) {
        if (c != 0) return kNotHere;
        if ((s = live(list, e, 8, v)) != kOk) return s;
        switch (id) {
        case 4: out = bit_of(v, 13, true); break;
        case 5: out = bit_of(v, 12, false); break;
        // Ids 6 and 7 compare bits 15-14 as a range: both set for id 6, 01 for id 7. Both also
        // need bit 11 clear, so 0xC800 gives 0 for each.
        case 6: out = static_cast<int16_t>(v >= 0xC000 && !(v & 0x800)); break;
        case 7: out = static_cast<int16_t>(v >= 0x4000 && v <= 0x7FFF && !(v & 0x800)); break;
        default: out = bit_of(v, 7, false); break;
        }
        return kOk;
    }
    if (id <= 30) {
        if (c != 2) return kNotHere;
        if (id <= 14) {
            if (!known(e.protocol)) return kUnknown;
            static const int bits[] = {15, 14, 13, 12, 11, 10};
            // Only id 12 is true for a set bit; the other five are true when theirs is clear.
            out = bit_of(e.protocol, bits[id - 9], id == 12);
            return kOk;
        }
        if (id <= 23) {
            if (!known(e.read_protocol)) return kUnknown;
            // The table skips bit 7, so id 16 reads bit 8 and id 17 bit 6.
            static const int bits[] = {9, 8, 6, 5, 4, 3, 2, 1, 0};
            out = bit_of(e.read_protocol, bits[id - 15], false);
            return kOk;
        }
        if ((s = live(list, e, 10, v)) != kOk) return s;
        static const int bits[] = {13, 12, 11, 10, 9, 8, 7};
        static const bool set[] = {true, true, false, true, true, false, false};
        out = bit_of(v, bits[id - 24], set[id - 24]);
        return kOk;
    }
    if (id == 31) {
        out = static_cast<int16_t>(e.bus_kind == 1);
        return kOk;
    }
    return kNotHere;
}

}  // namespace

int16_t numeric_attribute(const DeviceList &list, const Entry &e, int id, int32_t &out) {
    if (e.media == kGpib) {
        if (id != 256 && id != 257) return kNotHere;
        out = id == 256 ? e.primary : e.secondary;
        return kOk;
    }
    // Network devices end here too, as they have no numeric attributes. The range check also
    // protects the table indexes in vxi_number.
    if (e.media != kVxi || id < 1 || id > 50) return kNotHere;
    return vxi_number(list, e, id, out);
}

int16_t boolean_attribute(const DeviceList &list, const Entry &e, int id, int16_t &out) {
    if (e.media != kVxi || id < 0 || id > 31) return kNotHere;
    return vxi_boolean(list, e, id, out);
}

int16_t text_attribute(const DeviceList &list, const Entry &e, int id, std::string &out) {
    if (e.media == kNet && id == 512) {
        out = e.address;
        return kOk;
    }
    if (e.media != kVxi || id < 0 || id > 3) return kNotHere;
    switch (id) {
    case 0: out = e.commander; return kOk;
    case 1: out = e.make; return kOk;
    case 2: out = e.model; return kOk;
    default: {
        const Entry *x = slot0_of(list, e);
        // A bus without a slot-0 device gives an empty text and success, where numeric id 20
        // answers kUnknown.
        out = x ? x->name : std::string();
        return kOk;
    }
    }
}

}  // namespace zrdb
