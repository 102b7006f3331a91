// Byte access to ISA I/O ports by bus port number.
#include "i_pnp/pnp.h"
#include "nthost/ntkernel.h"

namespace {

// The port's address to reach it by: space 1 an I/O address, 0 memory.
bool translate(uint32_t port, PHYSICAL_ADDRESS &at, ULONG &space) {
    PHYSICAL_ADDRESS bus;
    bus.QuadPart = port;
    space = 1;
    return HalTranslateBusAddress(Isa, 0, bus, &space, &at);
}

}  // namespace

uint8_t portinb(uint32_t port) {
    PHYSICAL_ADDRESS at;
    ULONG space;
    if (!translate(port, at, space)) return 0;
    if (space == 1) return READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(static_cast<uintptr_t>(at.QuadPart)));
    auto *mapped = static_cast<PUCHAR>(MmMapIoSpace(at, 1, MmNonCached));
    if (!mapped) return 0;
    const uint8_t value = READ_REGISTER_UCHAR(mapped);
    MmUnmapIoSpace(mapped, 1);
    return value;
}

void portoutb(uint32_t port, uint8_t value) {
    PHYSICAL_ADDRESS at;
    ULONG space;
    if (!translate(port, at, space)) return;
    if (space == 1) {
        WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(static_cast<uintptr_t>(at.QuadPart)), value);
        return;
    }
    auto *mapped = static_cast<PUCHAR>(MmMapIoSpace(at, 1, MmNonCached));
    if (!mapped) return;
    WRITE_REGISTER_UCHAR(mapped, value);
    MmUnmapIoSpace(mapped, 1);
}
