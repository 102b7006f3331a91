// The embedded controller: its ROM information block, and the GPIB chip
// module in its expansion slots.
#include "i_pnp/pnp.h"
#include "i_zelph/zelph_card.h"
#include "nthost/ntkernel.h"

namespace {

constexpr uint32_t kRomBase = 0xF0000, kRomLength = 0x10000;
constexpr char kSignature[] = "VelkornRomInfo";
constexpr uint32_t kSignatureLength = 14;
constexpr uint32_t kFormatAt = 14;
constexpr uint32_t kLastStart = 0xFFEE;

constexpr uint32_t kSlotSelect = 0x96, kSlotId = 0x100, kSlotSetup2 = 0x102;
constexpr uint8_t kNoSlot = 0xFF;
constexpr int kSlots = 6;

// The offset of the hardware type in a block of format, 0 for none.
uint32_t type_offset(uint8_t format) { return format == 0 ? 19 : format <= 3 ? 23 : 0; }

}  // namespace

bool is_qbx(unsigned short &type) {
    type = 0;
    PHYSICAL_ADDRESS bus, at;
    bus.QuadPart = kRomBase;
    ULONG space = 0;
    if (!HalTranslateBusAddress(Isa, 0, bus, &space, &at) || space != 0) return false;
    auto *rom = static_cast<PUCHAR>(MmMapIoSpace(at, kRomLength, MmNonCached));
    if (!rom) return false;
    auto byte = [&](uint32_t offset) { return READ_REGISTER_UCHAR(rom + offset); };
    bool found = false;
    uint32_t at_offset = 0;
    for (uint32_t off = 0; off <= kLastStart && !found; ++off) {
        if (byte(off) != static_cast<uint8_t>(kSignature[0])) continue;
        uint32_t i = 1;
        while (i < kSignatureLength && byte(off + i) == static_cast<uint8_t>(kSignature[i])) ++i;
        if (i == kSignatureLength) {
            found = true;
            at_offset = off;
        }
    }
    if (found) {
        const uint32_t t = type_offset(byte(at_offset + kFormatAt));
        // Mend: a block so near the window's end that its type would lie
        // past it gives type 0 instead of a read outside the mapping.
        if (t && at_offset + t + 2 <= kRomLength)
            type = static_cast<unsigned short>(byte(at_offset + t) | byte(at_offset + t + 1) << 8);
    }
    MmUnmapIoSpace(rom, kRomLength);
    return found;
}

bool ovu_zelph_found(int instance) {
    for (int slot = 0; slot < kSlots; ++slot) {
        portoutb(kSlotSelect, static_cast<uint8_t>(slot));
        if (portinb(kSlotId) == ZELPH_MODULE_ID && ((portinb(kSlotSetup2) >> 1) & 0x03) == instance) {
            portoutb(kSlotSelect, kNoSlot);
            return true;
        }
    }
    portoutb(kSlotSelect, kNoSlot);
    return false;
}
