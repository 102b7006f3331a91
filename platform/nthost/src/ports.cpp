// Ports of the simulated PC and the register accesses of drivers.
#include <map>
#include <shared_mutex>

#include "pc.h"
#include "winhost/access.h"

namespace nthost {

namespace {

// Covers the ports from its key in the map up to key + count - 1. Ranges never overlap, which lets
// find look at a single candidate.
struct Range {
    uint32_t count;
    kh_port_model model;
};

std::shared_mutex ports_mutex;
std::map<uint32_t, Range> ports;  // by base

// upper_bound gives the first range based above port, so the one before it is the only range that
// can hold port. With base 0x378 and count 8, 0x37F is found (7 < 8) and 0x380 is not.
bool find(uint32_t port, kh_port_model *model) {
    std::shared_lock lock(ports_mutex);
    auto it = ports.upper_bound(port);
    if (it == ports.begin()) return false;
    --it;
    if (port - it->first >= it->second.count) return false;
    // The model is copied out so that its callbacks run after ports_mutex is released; a callback
    // may then add or remove ranges without deadlock.
    if (model) *model = it->second.model;
    return true;
}

uint32_t read_port(uintptr_t port, int bits) {
    kh_port_model m;
    // 32 bits is a case of its own because shifting a 32-bit value by 32 is undefined; 8 bits give
    // 0xFF.
    uint32_t ones = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    // The size check comes before the cast, which would otherwise turn 0x100000378 into port
    // 0x378. A port that no range holds reads as all ones.
    if (port > 0xFFFFFFFFu || !find(static_cast<uint32_t>(port), &m)) return ones;
    return m.read(m.context, static_cast<uint32_t>(port), bits) & ones;
}

void write_port(uintptr_t port, int bits, uint32_t value) {
    kh_port_model m;
    if (port > 0xFFFFFFFFu || !find(static_cast<uint32_t>(port), &m)) return;
    m.write(m.context, static_cast<uint32_t>(port), bits, value);
}

}  // namespace

bool port_exists(uint32_t port) { return find(port, nullptr); }

}  // namespace nthost

using namespace nthost;

extern "C" BOOLEAN kh_add_ports(uint32_t base, uint32_t count, const kh_port_model *model) {
    // The overflow test uses the last port, not the end: base 0xFFFFFFFF with count 1 is accepted,
    // with count 2 it wraps to 0 and is refused.
    if (!model || !model->read || !model->write || count == 0 || base + count - 1 < base) return FALSE;
    std::unique_lock lock(ports_mutex);
    auto next = ports.upper_bound(base);
    // A range at 0x370 may have 8 ports before a neighbour at 0x378; a ninth would overlap it.
    if (next != ports.end() && next->first - base < count) return FALSE;
    if (next != ports.begin()) {
        auto prev = std::prev(next);
        // A range at the base of another replaces it.
        if (prev->first != base && base - prev->first < prev->second.count) return FALSE;
    }
    ports[base] = {count, *model};
    return TRUE;
}

// Only the exact base removes a range; a port inside one does nothing.
extern "C" void kh_remove_ports(uint32_t base) {
    std::unique_lock lock(ports_mutex);
    ports.erase(base);
}

#define PORT_ADDRESS(p) reinterpret_cast<uintptr_t>(p)

extern "C" UCHAR READ_PORT_UCHAR(PUCHAR port) { return static_cast<UCHAR>(read_port(PORT_ADDRESS(port), 8)); }
extern "C" USHORT READ_PORT_USHORT(PUSHORT port) { return static_cast<USHORT>(read_port(PORT_ADDRESS(port), 16)); }
extern "C" ULONG READ_PORT_ULONG(PULONG port) { return read_port(PORT_ADDRESS(port), 32); }
extern "C" void WRITE_PORT_UCHAR(PUCHAR port, UCHAR value) { write_port(PORT_ADDRESS(port), 8, value); }
extern "C" void WRITE_PORT_USHORT(PUSHORT port, USHORT value) { write_port(PORT_ADDRESS(port), 16, value); }
extern "C" void WRITE_PORT_ULONG(PULONG port, ULONG value) { write_port(PORT_ADDRESS(port), 32, value); }

// The port stays the same for the whole transfer while the buffer advances, and each word is a
// separate call of the model.
extern "C" void READ_PORT_BUFFER_USHORT(PUSHORT port, PUSHORT buffer, ULONG count) {
    for (ULONG i = 0; i < count; ++i) buffer[i] = READ_PORT_USHORT(port);
}

extern "C" void WRITE_PORT_BUFFER_USHORT(PUSHORT port, PUSHORT buffer, ULONG count) {
    for (ULONG i = 0; i < count; ++i) WRITE_PORT_USHORT(port, buffer[i]);
}

// Register accesses go through the access layer instead of a plain load, so addresses that
// MmMapIoSpace routed reach their register model.
extern "C" UCHAR READ_REGISTER_UCHAR(PUCHAR address) {
    return static_cast<UCHAR>(kdh_access_read(PORT_ADDRESS(address), 8));
}
extern "C" USHORT READ_REGISTER_USHORT(PUSHORT address) {
    return static_cast<USHORT>(kdh_access_read(PORT_ADDRESS(address), 16));
}
extern "C" ULONG READ_REGISTER_ULONG(PULONG address) { return kdh_access_read(PORT_ADDRESS(address), 32); }
extern "C" void WRITE_REGISTER_UCHAR(PUCHAR address, UCHAR value) {
    kdh_access_write(PORT_ADDRESS(address), 8, value);
}
extern "C" void WRITE_REGISTER_USHORT(PUSHORT address, USHORT value) {
    kdh_access_write(PORT_ADDRESS(address), 16, value);
}
extern "C" void WRITE_REGISTER_ULONG(PULONG address, ULONG value) {
    kdh_access_write(PORT_ADDRESS(address), 32, value);
}
