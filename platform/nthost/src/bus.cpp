// Bus translation, interrupt vectors and PCI configuration space of the
// simulated PC: the provider's buses when one is set (the PC of sim/pc),
// else the slots of bus 0 that kh_set_bus_data fills.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <shared_mutex>

#include "pc.h"

namespace {

std::mutex bus_mutex;
std::map<ULONG, std::array<unsigned char, 256>> pci;  // bus 0 slots

// Held shared around every call of the provider, so that replacing it
// waits until no call is in progress.
std::shared_mutex provider_mutex;
kh_bus_provider provider;
bool have_provider = false;

bool pci_bus_present(ULONG bus) {
    if (bus == 0) return true;
    std::shared_lock lock(provider_mutex);
    return have_provider && provider.present(provider.context, bus);
}

bool known_bus(INTERFACE_TYPE type, ULONG bus) {
    if (type == Isa || type == Eisa) return bus == 0;
    return type == PCIBus && pci_bus_present(bus);
}

}  // namespace

using namespace nthost;

extern "C" BOOLEAN HalTranslateBusAddress(INTERFACE_TYPE type, ULONG bus, PHYSICAL_ADDRESS address,
                                          PULONG addressSpace, PPHYSICAL_ADDRESS translated) {
    if (fault_due(Fault::Translation)) return FALSE;
    if (!known_bus(type, bus) || !addressSpace || !translated || address.QuadPart < 0) return FALSE;
    auto a = static_cast<uint64_t>(address.QuadPart);
    if (*addressSpace == 1) {
        if (a > 0xFFFFFFFFu || !port_exists(static_cast<uint32_t>(a))) return FALSE;
    } else if (*addressSpace == 0) {
        if (!find_memory(a, 1, nullptr, nullptr)) return FALSE;
    } else {
        return FALSE;
    }
    translated->QuadPart = address.QuadPart;
    return TRUE;
}

extern "C" ULONG HalGetInterruptVector(INTERFACE_TYPE type, ULONG bus, ULONG level, ULONG, PKIRQL irql,
                                       PULONG affinity) {
    if (!known_bus(type, bus) || level == 0 || level > 255 || !irql || !affinity) return 0;
    // Device levels as on a PC: lower lines interrupt at higher levels,
    // all above DISPATCH_LEVEL.
    *irql = static_cast<KIRQL>(level < PROFILE_LEVEL - DISPATCH_LEVEL ? PROFILE_LEVEL - level : DISPATCH_LEVEL + 1);
    *affinity = 1;
    return level;
}

extern "C" ULONG HalGetBusData(BUS_DATA_TYPE type, ULONG bus, ULONG slot, PVOID buffer, ULONG length) {
    if (type != PCIConfiguration || !buffer) return 0;
    {
        std::shared_lock lock(provider_mutex);
        if (have_provider) return std::min<ULONG>(provider.get(provider.context, bus, slot, buffer, length), length);
    }
    if (bus != 0) return 0;
    std::lock_guard lock(bus_mutex);
    auto it = pci.find(slot);
    if (it == pci.end()) {
        // An empty slot: the vendor id reads 0xFFFF, as on NT.
        if (length < 2) return 0;
        std::memset(buffer, 0xFF, 2);
        return 2;
    }
    ULONG n = std::min<ULONG>(length, 256);
    std::memcpy(buffer, it->second.data(), n);
    return n;
}

extern "C" ULONG HalSetBusData(BUS_DATA_TYPE type, ULONG bus, ULONG slot, PVOID buffer, ULONG length) {
    if (type != PCIConfiguration || !buffer) return 0;
    {
        std::shared_lock lock(provider_mutex);
        if (have_provider) return std::min<ULONG>(provider.set(provider.context, bus, slot, buffer, length), length);
    }
    if (bus != 0) return 0;
    std::lock_guard lock(bus_mutex);
    auto it = pci.find(slot);
    if (it == pci.end()) return 0;
    ULONG n = std::min<ULONG>(length, 256);
    std::memcpy(it->second.data(), buffer, n);
    return n;
}

extern "C" void kh_set_bus_data(ULONG slot, const void *data, ULONG length) {
    std::lock_guard lock(bus_mutex);
    if (!data) {
        pci.erase(slot);
        return;
    }
    auto &space = pci[slot];
    space.fill(0);
    std::memcpy(space.data(), data, std::min<ULONG>(length, 256));
}

extern "C" BOOLEAN kh_set_bus_provider(const kh_bus_provider *p) {
    if (p && (!p->present || !p->get || !p->set)) return FALSE;
    std::unique_lock lock(provider_mutex);
    have_provider = p != nullptr;
    provider = p ? *p : kh_bus_provider{};
    return TRUE;
}
