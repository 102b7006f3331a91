/*
 * Converts between dev structures and the fixed byte layout of the database, and reads a whole
 * database from a file. Each field has its offset written out in both record_pack and
 * record_unpack, so a change to one must be mirrored in the other. The kind of a device is not
 * packed; unpacking works it out again from the status, extender kind and class.
 */
#include "rm_record.h"

#include <cerrno>
#include <cstring>

namespace rmgr {
namespace {

void put16(uint8_t *rec, size_t off, int v) {
    rec[off] = static_cast<uint8_t>(v & 0xFF);
    rec[off + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}
// Low word first, each word low byte first: 0x00200000 is stored as 00 00 20 00.
void put32(uint8_t *rec, size_t off, uint32_t v) {
    put16(rec, off, static_cast<int>(v & 0xFFFF));
    put16(rec, off + 2, static_cast<int>(v >> 16));
}
uint16_t get16(const uint8_t *rec, size_t off) { return static_cast<uint16_t>(rec[off] | rec[off + 1] << 8); }
// The cast brings the sign back: -1 is packed as FF FF, which get16 reads as 65535 and this reads
// as -1.
int16_t gets16(const uint8_t *rec, size_t off) { return static_cast<int16_t>(get16(rec, off)); }
uint32_t get32(const uint8_t *rec, size_t off) { return get16(rec, off) | static_cast<uint32_t>(get16(rec, off + 2)) << 16; }

}  // namespace

void record_pack(const dev &d, uint8_t out[kRecordSize]) {
    std::memset(out, 0, kRecordSize);
    std::memcpy(out, d.name, kNameSize);
    // The last name byte is forced to zero here and again on unpacking, so a name that fills the
    // whole field loses its last character but still ends.
    out[kNameSize - 1] = '\0';
    put16(out, 18, d.man_id);
    put16(out, 20, d.model);
    put16(out, 22, d.devclass);
    put16(out, 24, d.status);
    put16(out, 26, d.bus);
    put16(out, 28, d.slot);
    put16(out, 32, d.protocol);
    put16(out, 34, d.x_protocol);
    put16(out, 36, d.memtype);
    put32(out, 40, d.reqmem);
    put16(out, 44, d.servant_area);
    put32(out, 48, d.mem_m);
    put32(out, 52, d.membase);
    put16(out, 56, d.commander);
    for (int i = 0; i < kLines; ++i) {
        // Eight lines fill bytes 58-73 and 74-89; a larger kLines would run over the field at 90.
        put16(out, 58 + 2 * static_cast<size_t>(i), d.handlers[i]);
        put16(out, 74 + 2 * static_cast<size_t>(i), d.interrupters[i]);
    }
    put16(out, 90, d.offset_value);
    put16(out, 92, d.bus_kind);
    put16(out, 94, d.ext_la);
    put16(out, 96, d.ext_kind);
    put16(out, 98, d.ext_slot);
    put16(out, 100, d.la_window);
    put16(out, 102, d.a24_window);
    put16(out, 104, d.a32_window);
    put16(out, 106, d.int_cnfg_reg);
    put16(out, 108, d.ttltrg_cnfg_reg);
    put16(out, 110, -1);
}

void record_pack_empty(uint8_t out[kRecordSize]) {
    dev d;
    dev_empty(d, 0);
    record_pack(d, out);
}

void record_unpack(const uint8_t in[kRecordSize], int la, dev &d) {
    // Fields that the record does not hold keep the values set here.
    dev_empty(d, la);
    std::memcpy(d.name, in, kNameSize);
    d.name[kNameSize - 1] = '\0';
    d.man_id = get16(in, 18);
    d.model = get16(in, 20);
    d.devclass = get16(in, 22);
    d.status = gets16(in, 24);
    d.bus = gets16(in, 26);
    d.slot = gets16(in, 28);
    d.protocol = get16(in, 32);
    d.x_protocol = get16(in, 34);
    d.memtype = get16(in, 36);
    d.reqmem = get32(in, 40);
    d.servant_area = get16(in, 44);
    d.mem_m = get32(in, 48);
    d.membase = get32(in, 52);
    d.commander = gets16(in, 56);
    for (int i = 0; i < kLines; ++i) {
        d.handlers[i] = gets16(in, 58 + 2 * static_cast<size_t>(i));
        d.interrupters[i] = gets16(in, 74 + 2 * static_cast<size_t>(i));
    }
    d.offset_value = get16(in, 90);
    d.bus_kind = gets16(in, 92);
    d.ext_la = gets16(in, 94);
    d.ext_kind = gets16(in, 96);
    d.ext_slot = gets16(in, 98);
    d.la_window = gets16(in, 100);
    d.a24_window = gets16(in, 102);
    d.a32_window = gets16(in, 104);
    d.int_cnfg_reg = gets16(in, 106);
    d.ttltrg_cnfg_reg = gets16(in, 108);
    // The status must be tested first, because the switch below gives a kind for any class value,
    // even that of an empty record. The extender kind comes next, as it takes precedence over the
    // class.
    if (d.status == kStatusNone) {
        d.kind = kKindEmpty;
    } else if (d.ext_kind == kKindExtenderVxi || d.ext_kind == kKindExtenderMxi) {
        d.kind = d.ext_kind;
    } else {
        // Only the top two bits of the class word choose the kind; the lower bits are ignored.
        switch (d.devclass & 0xC000) {
        case kClassMessage: d.kind = kKindMessage; break;
        case kClassRegister: d.kind = kKindRegister; break;
        case kClassExtended: d.kind = kKindExtended; break;
        default: d.kind = kKindMemory; break;
        }
    }
}

void record_unpack_vme(const uint8_t in[kRecordSize], dev &d) {
    record_unpack(in, 0, d);
    // An empty record keeps the empty kind that record_unpack gave it.
    if (d.status != kStatusNone) d.kind = kKindVme;
}

int database_read(FILE *f, uint8_t *out, int *err) {
    const size_t parts[] = {kDeviceBytes, kVmeBytes};
    size_t at = 0;
    for (int part = 0; part < 2; ++part) {
        // Cleared so that an error left by an earlier call is not reported for this read.
        errno = 0;
        if (std::fread(out + at, 1, parts[part], f) != parts[part]) {
            *err = std::ferror(f) ? errno : 0;
            // A file of exactly 28672 bytes fills the first part and returns 2 with *err 0; the
            // device records are then already in out.
            return part + 1;
        }
        at += parts[part];
    }
    *err = 0;
    return 0;
}

}  // namespace rmgr
