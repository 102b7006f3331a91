// The embedded controller: its ROM information block in the BIOS area and
// the set-up registers of its six expansion slots (kdsim/pc.h, "The
// embedded controller").
#include <cstring>

#include "pc_state.h"

using namespace kdsim_pc_impl;

namespace {

// Answers port reads for a set of expansion slots and places an information block in the BIOS
// area. Writing a slot number to port 0x96 selects the slot, and ports 0x100 to 0x107 then read
// its eight set-up bytes. kdsim_pc_embedded_install claims the ports before it writes the block,
// and kdsim_pc_expansion_slot fills or empties a slot. Selection and slot contents live in
// pc->expansion, whose mutex the port handlers also take.
constexpr uint32_t kSelect = 0x96, kSetup = 0x100;
constexpr const char *kOwner = "embedded controller";
constexpr char kSignature[] = "VelkornRomInfo";  // 14 characters, no terminator in the block

uint32_t slot_read(void *context, uint32_t port, int) {
    auto *pc = static_cast<kdsim_pc *>(context);
    Expansion &x = pc->expansion;
    std::lock_guard lock(x.mutex);
    // The test for a negative selection must precede the filled lookup, which it would index. The
    // claim covers eight ports, so port - kSetup stays within 0 to 7.
    if (port == kSelect || x.selected < 0 || !x.filled[x.selected]) return 0xFF;
    return x.setup[x.selected][port - kSetup];
}

void slot_write(void *context, uint32_t port, int, uint32_t value) {
    auto *pc = static_cast<kdsim_pc *>(context);
    Expansion &x = pc->expansion;
    std::lock_guard lock(x.mutex);
    if (port != kSelect) return;
    // Only the low byte counts: 0x102 selects slot 2, and 0xFF selects none.
    x.selected = (value & 0xFF) < KDSIM_PC_EXPANSION_SLOTS ? static_cast<int>(value & 0xFF) : -1;
}

}  // namespace

extern "C" int kdsim_pc_embedded_install(kdsim_pc *pc, uint32_t offset, unsigned format, uint16_t hardware_type) {
    // Subtracting on the constant side avoids wrapping offset + length. The block thus ends within
    // the first 0xFFF0 bytes of the area.
    if (!pc || format > 255 || offset > 0xFFF0 - KDSIM_PC_ROM_INFO_LENGTH) return KDSIM_PC_INVALID;
    {
        std::lock_guard lock(pc->expansion.mutex);
        if (pc->expansion.installed) return KDSIM_PC_EXISTS;
    }
    const kdsim_pc_port_ops ops{pc, slot_read, slot_write};
    if (int r = kdsim_pc_claim_ports(pc, kOwner, kSelect, 1, &ops)) return r;
    if (int r = kdsim_pc_claim_ports(pc, kOwner, kSetup, 8, &ops)) {
        // Without this a failed install would leave the select port claimed.
        kdsim_pc_release_ports(pc, kSelect);
        return r;
    }
    unsigned char block[KDSIM_PC_ROM_INFO_LENGTH];
    for (unsigned i = 0; i < sizeof block; ++i) block[i] = static_cast<unsigned char>(0xA0 + i);  // the controller's data
    std::memcpy(block, kSignature, 14);
    block[14] = static_cast<unsigned char>(format);
    // Format 0 has the type at bytes 19 and 20, formats 1 to 3 at 23 and 24; higher formats keep
    // the filler there. The low byte comes first, so 0x1234 is stored as 0x34, 0x12.
    const unsigned at = format == 0 ? 19 : format <= 3 ? 23 : 0;
    if (at) {
        block[at] = static_cast<unsigned char>(hardware_type);
        block[at + 1] = static_cast<unsigned char>(hardware_type >> 8);
    }
    std::memcpy(static_cast<unsigned char *>(kdsim_pc_isa_memory(pc, KDSIM_PC_BIOS_BASE, KDSIM_PC_BIOS_LENGTH)) + offset,
                block, sizeof block);
    std::lock_guard lock(pc->expansion.mutex);
    pc->expansion.installed = true;
    return KDSIM_PC_OK;
}

extern "C" int kdsim_pc_expansion_slot(kdsim_pc *pc, unsigned slot, const unsigned char *setup) {
    if (!pc || slot >= KDSIM_PC_EXPANSION_SLOTS) return KDSIM_PC_INVALID;
    Expansion &x = pc->expansion;
    std::lock_guard lock(x.mutex);
    // A null setup empties the slot; otherwise it must point to eight bytes, which are copied.
    x.filled[slot] = setup != nullptr;
    if (setup) std::memcpy(x.setup[slot], setup, 8);
    return KDSIM_PC_OK;
}
