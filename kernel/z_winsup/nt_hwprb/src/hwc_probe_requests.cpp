// The interrupt line check, the Plug and Play card search, the embedded
// controller's type and the GPIB chip module of its expansion slots.
#include <cstring>

#include "hwc_driver.h"
#include "i_pnp/pnp.h"
#include "nt_hwprb/hwprb_records.h"

namespace hwprb {
namespace {

// An ISA I/O port's translated address, or false.
bool translate_io(uint32_t port, uintptr_t &at) {
    PHYSICAL_ADDRESS bus, out;
    bus.QuadPart = port;
    ULONG space = 1;
    if (!HalTranslateBusAddress(Isa, 0, bus, &space, &out) || space != 1) return false;
    at = static_cast<uintptr_t>(out.QuadPart);
    return true;
}

}  // namespace

ULONG irq_check(PDRIVER_OBJECT driver, void *record) {
    hwc_irq_record r;
    std::memcpy(&r, record, sizeof r);
    CM_RESOURCE_LIST claim{};
    claim.Count = 1;
    claim.List[0].InterfaceType = Isa;
    claim.List[0].BusNumber = 0;
    claim.List[0].PartialResourceList.Count = 1;
    CM_PARTIAL_RESOURCE_DESCRIPTOR &d = claim.List[0].PartialResourceList.PartialDescriptors[0];
    d.Type = CmResourceTypeInterrupt;
    d.ShareDisposition = CmResourceShareDriverExclusive;
    d.Flags = CM_RESOURCE_INTERRUPT_LATCHED;
    d.u.Interrupt.Level = r.line;
    d.u.Interrupt.Vector = r.line;
    d.u.Interrupt.Affinity = 0xFF;
    BOOLEAN conflict = FALSE;
    const NTSTATUS s = IoReportResourceUsage(nullptr, driver, &claim, sizeof claim, nullptr, nullptr, 0, FALSE,
                                             &conflict);
    // Give the claim back at once: an empty list.
    CM_RESOURCE_LIST none{};
    BOOLEAN ignored = FALSE;
    IoReportResourceUsage(nullptr, driver, &none, sizeof none, nullptr, nullptr, 0, FALSE, &ignored);
    // A line the map cannot take counts as held.
    r.free = NT_SUCCESS(s) && !conflict ? 1 : 0;
    std::memcpy(record, &r, sizeof r);
    return sizeof r;
}

ULONG find_pnp(void *record) {
    hwc_pnp_record r;
    std::memcpy(&r, record, sizeof r);
    r.identifier = r.serial = 0;
    uintptr_t address = 0, write = 0;
    if (translate_io(PNP_ADDRESS_PORT, address) && translate_io(PNP_WRITE_DATA_PORT, write)) {
        for (;;) {
            uint32_t port = 0;
            pnpFindNextRead(port);
            if (port == 0) break;  // no read port left: both 0
            uintptr_t read = 0;
            if (!translate_io(port, read)) {
                pnpMarkReadBad(port);
                continue;
            }
            uint32_t id = 0, serial = 0;
            if (pnpFindCard(address, read, write, port, static_cast<int>(r.card_number), id, serial) ==
                PNP_READ_CONFLICT)
                continue;  // marked bad: the next read port
            r.identifier = id;
            r.serial = serial;
            break;
        }
    }
    std::memcpy(record, &r, sizeof r);
    return sizeof r;
}

ULONG is_qbx_request(void *record) {
    unsigned short type = 0;
    is_qbx(type);
    const uint16_t t = type;
    std::memcpy(static_cast<unsigned char *>(record) + offsetof(hwc_qbx_record, hardware_type), &t, sizeof t);
    return sizeof(hwc_qbx_record);
}

ULONG module_found(void *record) {
    hwc_module_record r;
    std::memcpy(&r, record, sizeof r);
    r.instance = ovu_zelph_found(static_cast<int>(r.instance)) ? 1 : 0;
    std::memcpy(record, &r, sizeof r);
    return sizeof r;
}

}  // namespace hwprb
