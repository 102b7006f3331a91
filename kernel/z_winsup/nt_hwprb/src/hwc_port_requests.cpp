// Reads and writes of one I/O port or memory location of ISA bus 0.
#include <cstring>

#include "hwc_driver.h"
#include "nt_hwprb/hwprb_records.h"

namespace hwprb {
namespace {

// Where the record's address is reached: translated for ISA bus 0 in its
// space (space comes back as the translated one).  False when it does not
// translate.
bool translate(const hwc_port_record &r, PHYSICAL_ADDRESS &at, ULONG &space) {
    PHYSICAL_ADDRESS bus;
    bus.QuadPart = r.address;
    space = r.space == HWC_SPACE_IO ? HWC_SPACE_IO : HWC_SPACE_MEMORY;
    return HalTranslateBusAddress(Isa, 0, bus, &space, &at);
}

uint32_t read_io(uintptr_t port, int width) {
    switch (width) {
    case 1: return READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(port));
    case 2: return READ_PORT_USHORT(reinterpret_cast<PUSHORT>(port));
    default: return READ_PORT_ULONG(reinterpret_cast<PULONG>(port));
    }
}

void write_io(uintptr_t port, int width, uint32_t v) {
    switch (width) {
    case 1: WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(port), static_cast<UCHAR>(v)); break;
    case 2: WRITE_PORT_USHORT(reinterpret_cast<PUSHORT>(port), static_cast<USHORT>(v)); break;
    default: WRITE_PORT_ULONG(reinterpret_cast<PULONG>(port), v); break;
    }
}

uint32_t read_register(void *at, int width) {
    switch (width) {
    case 1: return READ_REGISTER_UCHAR(static_cast<PUCHAR>(at));
    case 2: return READ_REGISTER_USHORT(static_cast<PUSHORT>(at));
    default: return READ_REGISTER_ULONG(static_cast<PULONG>(at));
    }
}

void write_register(void *at, int width, uint32_t v) {
    switch (width) {
    case 1: WRITE_REGISTER_UCHAR(static_cast<PUCHAR>(at), static_cast<UCHAR>(v)); break;
    case 2: WRITE_REGISTER_USHORT(static_cast<PUSHORT>(at), static_cast<USHORT>(v)); break;
    default: WRITE_REGISTER_ULONG(static_cast<PULONG>(at), v); break;
    }
}

}  // namespace

ULONG read_port(void *record, int width) {
    hwc_port_record r;
    std::memcpy(&r, record, sizeof r);
    PHYSICAL_ADDRESS at;
    ULONG space;
    uint32_t value = 0;  // what a read that cannot reach its address gives
    if (translate(r, at, space)) {
        if (space == HWC_SPACE_IO) {
            value = read_io(static_cast<uintptr_t>(at.QuadPart), width);
        } else if (void *mapped = MmMapIoSpace(at, static_cast<SIZE_T>(width), MmNonCached)) {
            value = read_register(mapped, width);
            MmUnmapIoSpace(mapped, static_cast<SIZE_T>(width));
        }
    }
    // The value in the request's width; the record's other bytes stay.
    std::memcpy(static_cast<unsigned char *>(record) + offsetof(hwc_port_record, value), &value,
                static_cast<size_t>(width));
    return sizeof(hwc_port_record);
}

ULONG write_port(void *record, int width) {
    hwc_port_record r;
    std::memcpy(&r, record, sizeof r);
    PHYSICAL_ADDRESS at;
    ULONG space;
    if (!translate(r, at, space)) return 0;
    if (space == HWC_SPACE_IO) {
        write_io(static_cast<uintptr_t>(at.QuadPart), width, r.value);
    } else if (void *mapped = MmMapIoSpace(at, static_cast<SIZE_T>(width), MmNonCached)) {
        write_register(mapped, width, r.value);
        MmUnmapIoSpace(mapped, static_cast<SIZE_T>(width));
    }
    return 0;
}

}  // namespace hwprb
