// The architecture driver: its bus, address translation and mapping,
// interrupt connection and the PCI configuration search.
#include "a_winnt/nt.h"

#include <cstring>
#include <new>

#include "b_eisa/card_bus.h"
#include "b_pci/pci.h"
#include "ierrno.h"
#include "o_winnt/pil_os.h"
#include "o_winnt/pil_shell.h"

namespace {

// One row of the translation table: a map-space code, the bus it lies on and the address kind
// handed to the HAL. The HAL may answer with another kind, so io is only the starting value.
struct Space {
    int32_t code;
    INTERFACE_TYPE bus;  // NT's interface type at translation (ISA 1, PCI 5)
    ULONG io;            // 1 I/O ports, 0 memory
};
constexpr Space kSpaces[] = {{0x100, Isa, 0},      {0x200, Isa, 0},       {0x300, Isa, 0},  {0xA00, PCIBus, 0},
                             {0xB00, PCIBus, 1},   {0x3000000, Isa, 1},   {0x4000000, Isa, 1}};

// Null means an unlisted code, which bmap and bunmap turn into I_ERR_BADADDR.
const Space *space_of(int32_t code) {
    for (const Space &s : kSpaces)
        if (s.code == code) return &s;
    return nullptr;
}

constexpr int kPciBuses = 8;
constexpr int kPciDevices = 32;

}  // namespace

// One build drives one bus: bus type 6 creates the PCI bus, any other value the EISA/ISA bus. The
// parent link must be set before a bus is used, because its map, interrupt and find_card calls are
// passed on through it.
nt::nt() : arch_driver(PIL_KIND_ARCH, "ARCH", 516) {
    if (pil_build.bus_type == 6) {
        pci_bus = new (std::nothrow) pci();
        if (!pci_bus) ohno(0, 0, "Can't create PCI Bus PIL driver!");
    } else {
        eisa_bus = new (std::nothrow) eisa();
        if (!eisa_bus) ohno(0, 0, "Can't create EISA Bus PIL driver!");
    }
    if (eisa_bus) eisa_bus->parent = this;
    if (pci_bus) pci_bus->parent = this;
}

nt::~nt() {
    delete eisa_bus;
    delete pci_bus;
}

// Only index 0 exists. Types 1 and 2 give the same bus object, and the bus that the build did not
// create comes back as null.
bus *nt::getbus(int type, int index) {
    if (index != 0) return nullptr;
    if (type == 1 || type == 2) return eisa_bus;
    if (type == 6) return pci_bus;
    return nullptr;
}

int nt::find_card(int bus_type, uint32_t vendor, uint32_t device, int instance, void *buffer, int length,
                  int *bus_number, int *slot) {
    if (bus_type != 6) return I_ERR_NORSRC;
    // The start position is exclusive and only read. With bus 0 and slot 2 the scan begins at bus
    // 0, device 3; null pointers or -1 begin it at bus 0, device 0.
    const int after_bus = bus_number ? *bus_number : -1, after_slot = slot ? *slot : -1;
    int matches = 0;
    for (int b = 0; b < kPciBuses; ++b) {
        for (int d = 0; d < kPciDevices; ++d) {
            if (b < after_bus || (b == after_bus && d <= after_slot)) continue;
            uint16_t ids[2] = {0xFFFF, 0xFFFF};
            // The device number alone serves as the slot number, which leaves the function bits
            // zero, so function 0 is the only one looked at.
            ULONG got = HalGetBusData(PCIConfiguration, b, d, ids, sizeof ids);
            if (got == 0) return I_ERR_NORSRC;  // no such bus: the scan ends
            if (ids[0] == 0xFFFF || got < sizeof ids) continue;  // an empty position
            if (ids[0] != (vendor & 0xFFFF) || ids[1] != (device & 0xFFFF)) continue;
            // The instance counts from 0 among the matches after the start position: instance 1
            // skips one match and takes the next.
            if (matches++ < instance) continue;
            if (buffer && length > 0) HalGetBusData(PCIConfiguration, b, d, buffer, static_cast<ULONG>(length));
            return 0;
        }
    }
    pil_log << char(1) << "nt::find_card-end" << '\n';
    return I_ERR_NORSRC;
}

// Translates the bus address first, then either hands out the port number or maps the memory
// uncached. The caller's address is written only on success.
int nt::bmap(session &, void *&address, int32_t space, uint32_t first, uint32_t count, driver *, int32_t) {
    const Space *s = space_of(space);
    if (!s) return I_ERR_BADADDR;
    PHYSICAL_ADDRESS bus_address, translated;
    bus_address.QuadPart = first;
    // In and out: the HAL may report that a port range appears as memory on this machine. The
    // choice below therefore tests kind, not the table's value.
    ULONG kind = s->io;
    if (!HalTranslateBusAddress(s->bus, 0, bus_address, &kind, &translated)) return I_ERR_BADADDR;
    if (kind == 1) {
        // Ports need no mapping; port 0x2E0, if translated to itself, comes back as the pointer
        // value 0x2E0.
        address = reinterpret_cast<void *>(static_cast<uintptr_t>(translated.QuadPart));
        return 0;
    }
    void *mapped = MmMapIoSpace(translated, count, MmNonCached);
    if (!mapped) return I_ERR_BADADDR;
    address = mapped;
    return 0;
}

int nt::bunmap(session &, void *address, int32_t space, uint32_t, uint32_t count, driver *) {
    const Space *s = space_of(space);
    if (!s) return I_ERR_BADADDR;
    // For memory, count must be the length given to bmap, since MmUnmapIoSpace needs the size that
    // was mapped.
    if (!s->io && address) MmUnmapIoSpace(address, count);
    return 0;
}

int nt::bdocmd(session &, int32_t, int, void *) { return fail(I_ERR_NOTSUPP, 3); }

int nt::notify_install(driver *target, int irq, int32_t, int, uint32_t, uint32_t bus_type, driver *) {
    INTERFACE_TYPE type;
    KINTERRUPT_MODE mode;
    BOOLEAN shared;
    // ISA lines are edge-triggered and held by one driver, while PCI lines are level-sensitive and
    // may be shared. The mode and the share flag have to agree with the bus.
    if (bus_type == 1 || bus_type == 2) {
        type = Isa;
        mode = Latched;
        shared = FALSE;
    } else if (bus_type == 6) {
        type = PCIBus;
        mode = LevelSensitive;
        shared = TRUE;
    } else {
        pil_log << char(1) << "Wrong bustype in notify_install, type = " << static_cast<unsigned long>(bus_type)
                << '\n';
        return fail(I_ERR_BADADDR, 2);
    }
    KIRQL irql = 0;
    ULONG affinity = 0;
    // The irq serves as both bus level and bus vector, on bus 0. The call also fills irql and
    // affinity, which the connection below needs.
    ULONG vector = HalGetInterruptVector(type, 0, static_cast<ULONG>(irq), static_cast<ULONG>(irq), &irql, &affinity);
    PKINTERRUPT object = nullptr;
    // The target becomes the context that pil_eisa_isr gets back, so it must stay alive while the
    // interrupt is connected. Both IRQL arguments are the same because the handler serves a single
    // vector.
    NTSTATUS status = IoConnectInterrupt(&object, pil_eisa_isr, target, nullptr, vector, irql, irql, mode, shared,
                                         affinity, FALSE);
    if (!NT_SUCCESS(status)) {
        pil_log << char(1) << "can't install intr hdlr " << "(" << static_cast<unsigned long>(static_cast<ULONG>(status))
                << ")" << '\n';
        return fail(I_ERR_BADADDR, 1);
    }
    return 0;
}

// Runs at device IRQL, so the notify it calls must not wait or touch paged memory. FALSE tells the
// kernel that the interrupt was not this card's, which lets other handlers on a shared line have
// their turn.
BOOLEAN pil_eisa_isr(PKINTERRUPT, PVOID context) {
    return context && static_cast<driver *>(context)->notify(0, 0) ? TRUE : FALSE;
}

arch_driver *pil_new_arch() { return new (std::nothrow) nt(); }
