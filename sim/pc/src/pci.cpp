// PCI configuration space: the claimed functions' headers, reached by the
// host's bus-data calls (the bus provider) and by mechanism 1 on ports
// 0xCF8-0xCFF.
#include <algorithm>
#include <cstring>

#include "pc_state.h"

using namespace kdsim_pc_impl;

namespace {

constexpr uint32_t kConfigAddress = 0xCF8, kConfigData = 0xCFC, kHeader = 256;
constexpr uint32_t kEnable = 0x80000000u;

// Puts the bus in the high part of the key, so the map sorts by bus first and its last key belongs
// to the highest bus with a device.
uint32_t slot_of(uint32_t bus, uint32_t device) { return bus * KDSIM_PC_PCI_DEVICES + device; }

// Runs with pci_mutex held. Bus 0 is present even with no devices; a single device on bus 2 makes
// buses 0, 1 and 2 present, so a scan that goes bus by bus still reaches it.
bool bus_present_locked(kdsim_pc *pc, uint32_t bus) {
    if (bus == 0) return true;
    if (bus >= KDSIM_PC_PCI_BUSES) return false;
    // A bus is there when it or one above it has a device.
    return !pc->pci.empty() && pc->pci.rbegin()->first / KDSIM_PC_PCI_DEVICES >= bus;
}

// The function at device and function of a present bus, or null.
PciFunction *function_locked(kdsim_pc *pc, uint32_t bus, uint32_t device, uint32_t function) {
    // The device range is checked before the key is built, since an out-of-range device would
    // otherwise alias a device of the next bus. Only function 0 exists.
    if (function != 0 || device >= KDSIM_PC_PCI_DEVICES || !bus_present_locked(pc, bus)) return nullptr;
    auto it = pc->pci.find(slot_of(bus, device));
    return it == pc->pci.end() ? nullptr : &it->second;
}

// NT's slot number: device in bits 0-4, function in bits 5-7, the rest 0.
PciFunction *slot_function_locked(kdsim_pc *pc, ULONG bus, ULONG slot) {
    // Slot 0x03 is device 3, function 0; slot 0x23 is function 1 of that device and so gives null.
    if (slot > 0xFF) return nullptr;
    return function_locked(pc, bus, slot & 0x1F, (slot >> 5) & 7);
}

// The read hook runs before the copy, so what it puts in the header is what the caller gets.
// Callers keep offset + length within the 256 header bytes. Hooks run under pci_mutex, which is
// not recursive, so they must not claim or release PCI functions.
void read_config_locked(PciFunction &f, uint32_t offset, unsigned char *out, uint32_t length) {
    if (f.ops.read) f.ops.read(f.ops.context, f.header, offset, length);
    std::memcpy(out, f.header + offset, length);
}

// A write hook replaces the plain store altogether: the header changes only if the hook changes
// it. Without one, an 8-byte write at offset 0 changes bytes 4 to 7 only.
void write_config_locked(PciFunction &f, uint32_t offset, const unsigned char *data, uint32_t length) {
    if (f.ops.write) {
        f.ops.write(f.ops.context, f.header, offset, data, length);
        return;
    }
    // The vendor and device ids are read-only.
    for (uint32_t i = 0; i < length; ++i)
        if (offset + i >= 4) f.header[offset + i] = data[i];
}

BOOLEAN provider_present(void *context, ULONG bus) {
    auto *pc = static_cast<kdsim_pc *>(context);
    std::lock_guard lock(pc->pci_mutex);
    return bus_present_locked(pc, bus) ? TRUE : FALSE;
}

ULONG provider_get(void *context, ULONG bus, ULONG slot, void *buffer, ULONG length) {
    auto *pc = static_cast<kdsim_pc *>(context);
    std::lock_guard lock(pc->pci_mutex);
    // Checked apart from the slot because the lookup gives null for both cases, while the caller
    // must see 0 for a missing bus and 2 for an empty slot.
    if (!bus_present_locked(pc, bus)) return 0;
    PciFunction *f = slot_function_locked(pc, bus, slot);
    if (!f) {
        // An empty slot: the vendor id reads 0xFFFF.
        if (length < 2) return 0;
        std::memset(buffer, 0xFF, 2);
        return 2;
    }
    ULONG n = std::min<ULONG>(length, kHeader);
    read_config_locked(*f, 0, static_cast<unsigned char *>(buffer), n);
    return n;
}

// Writes from offset 0, like the read. A missing bus and an empty slot both give 0 here.
ULONG provider_set(void *context, ULONG bus, ULONG slot, const void *buffer, ULONG length) {
    auto *pc = static_cast<kdsim_pc *>(context);
    std::lock_guard lock(pc->pci_mutex);
    PciFunction *f = slot_function_locked(pc, bus, slot);
    if (!f) return 0;
    ULONG n = std::min<ULONG>(length, kHeader);
    write_config_locked(*f, 0, static_cast<const unsigned char *>(buffer), n);
    return n;
}

// The function and register offset that 0xCF8 selects for an access of
// the data port, or null.
PciFunction *selected_locked(kdsim_pc *pc, uint32_t port, uint32_t *offset) {
    // With 0x80001810 in the address register and an access at port 0xCFE, this selects bus 0,
    // device 3, function 0 and offset 0x10 + 2 = 0x12.
    uint32_t a = pc->config_address;
    if (!(a & kEnable)) return nullptr;
    *offset = (a & 0xFC) + (port - kConfigData);
    return function_locked(pc, (a >> 16) & 0xFF, (a >> 11) & 0x1F, (a >> 8) & 7);
}

uint32_t mechanism1_read(void *context, uint32_t port, int bits) {
    auto *pc = static_cast<kdsim_pc *>(context);
    std::lock_guard lock(pc->pci_mutex);
    if (port == kConfigAddress && bits == 32) return pc->config_address;
    uint32_t offset = 0;
    // The address ports must not reach selected_locked, where port - kConfigData would wrap below
    // zero.
    PciFunction *f = port >= kConfigData ? selected_locked(pc, port, &offset) : nullptr;
    if (!f) return 0xFFFFFFFFu;
    // Bytes past the header's end stay 0xFF: a 32-bit read at offset 0xFE copies two bytes and
    // leaves the upper two as ones. The offset is at most 0xFF, so at least one byte is copied.
    unsigned char bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(bits) / 8, kHeader - offset);
    read_config_locked(*f, offset, bytes, n);
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void mechanism1_write(void *context, uint32_t port, int bits, uint32_t value) {
    auto *pc = static_cast<kdsim_pc *>(context);
    std::lock_guard lock(pc->pci_mutex);
    if (port == kConfigAddress && bits == 32) {
        // The low two bits are dropped because the data port's own address supplies them.
        pc->config_address = value & 0x80FFFFFCu;  // reserved bits read 0
        return;
    }
    uint32_t offset = 0;
    PciFunction *f = port >= kConfigData ? selected_locked(pc, port, &offset) : nullptr;
    if (!f) return;
    const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    write_config_locked(*f, offset, bytes, std::min<uint32_t>(static_cast<uint32_t>(bits) / 8, kHeader - offset));
}

}  // namespace

namespace kdsim_pc_impl {

int install_pci(kdsim_pc *pc) {
    {
        std::lock_guard lock(pc->map_mutex);
        map_add(pc, KDSIM_PC_PORTS, kConfigAddress, kConfigAddress + 7, kPcOwner, false, false);
    }
    const kh_port_model ports{pc, mechanism1_read, mechanism1_write};
    if (!kh_add_ports(kConfigAddress, 8, &ports)) return KDSIM_PC_HOST;
    const kh_bus_provider provider{pc, provider_present, provider_get, provider_set};
    kh_set_bus_provider(&provider);
    return KDSIM_PC_OK;
}

// The map entry goes last, so the ports stay held until the host has been told to stop serving
// them.
void uninstall_pci(kdsim_pc *pc) {
    kh_set_bus_provider(nullptr);
    kh_remove_ports(kConfigAddress);
    std::lock_guard lock(pc->map_mutex);
    map_remove(pc, KDSIM_PC_PORTS, kConfigAddress, kPcOwner);
}

}  // namespace kdsim_pc_impl

// The header is kept by pointer and must stay valid until the release; the ops are copied. Null
// ops mean plain reads and writes of the header.
extern "C" int kdsim_pc_claim_pci(kdsim_pc *pc, const char *owner, uint32_t bus, uint32_t device,
                                  unsigned char *header, const kdsim_pc_pci_ops *ops) {
    if (!pc || !valid_owner(owner) || bus >= KDSIM_PC_PCI_BUSES || device >= KDSIM_PC_PCI_DEVICES || !header)
        return KDSIM_PC_INVALID;
    std::lock_guard lock(pc->pci_mutex);
    PciFunction f{owner, header, ops ? *ops : kdsim_pc_pci_ops{}};
    // emplace leaves an existing entry as it was, so the first claim of a device wins.
    return pc->pci.emplace(slot_of(bus, device), f).second ? KDSIM_PC_OK : KDSIM_PC_CONFLICT;
}

// Waits for pci_mutex, so no configuration access is still using the header when this returns.
extern "C" int kdsim_pc_release_pci(kdsim_pc *pc, uint32_t bus, uint32_t device) {
    if (!pc || bus >= KDSIM_PC_PCI_BUSES || device >= KDSIM_PC_PCI_DEVICES) return KDSIM_PC_INVALID;
    std::lock_guard lock(pc->pci_mutex);
    return pc->pci.erase(slot_of(bus, device)) ? KDSIM_PC_OK : KDSIM_PC_NOT_FOUND;
}
