// The PCI card search: function 0 of every position after the one given,
// the first whose identifiers match, and the 32-bit word of the card's
// serial configuration memory.
#include <cstring>

#include "hwc_driver.h"
#include "nt_hwprb/hwprb_records.h"

namespace hwprb {
namespace {

constexpr ULONG kHeaderBytes = 256;
constexpr uint32_t kSubsystemAt = 0x2C, kBar0At = 0x10, kBar4At = 0x20;
constexpr SIZE_T kBar4Window = 16, kBar0Window = 128;

// The serial memory behind the card's bridge: its control register at
// 0x50 of the BAR0 window (the other bits kept at kControlRest), the data
// from the memory at bit 4 of the first byte of the BAR4 window.
constexpr uint32_t kControlAt = 0x50;
constexpr uint32_t kControlRest = 0xC40C9B;
constexpr uint32_t kSelect = 1u << 25, kClock = 1u << 24, kDataOut = 1u << 26;
constexpr uint8_t kDataIn = 1u << 4;
// Read from address 0x32: start bit, opcode 10, six address bits.
constexpr uint32_t kReadCommand = 0x1B2;
constexpr int kCommandBits = 9, kWordBits = 32;

uint32_t header_word(const unsigned char *h, uint32_t at) {
    uint32_t w;
    std::memcpy(&w, h + at, sizeof w);
    return w;
}

uint16_t header_half(const unsigned char *h, uint32_t at) {
    uint16_t w;
    std::memcpy(&w, h + at, sizeof w);
    return w;
}

// Maps length bytes of the card's memory at a base address register's
// address (low four bits cleared) on bus, uncached; null when it does not
// translate or map.
void *map_bar(ULONG bus, uint32_t bar, SIZE_T length) {
    PHYSICAL_ADDRESS address, at;
    address.QuadPart = bar & ~0xFu;
    ULONG space = 0;
    if (!HalTranslateBusAddress(PCIBus, bus, address, &space, &at) || space != 0) return nullptr;
    return MmMapIoSpace(at, length, MmNonCached);
}

// Clocks the 32-bit word out of the serial memory.
uint32_t read_serial_word(unsigned char *bridge, unsigned char *fpga) {
    auto *control = reinterpret_cast<PULONG>(bridge + kControlAt);
    WRITE_REGISTER_ULONG(control, kControlRest | kSelect);  // selected, clock low
    KeStallExecutionProcessor(1000);
    for (int i = kCommandBits - 1; i >= 0; --i) {
        const uint32_t data = (kReadCommand >> i) & 1 ? kDataOut : 0;
        WRITE_REGISTER_ULONG(control, kControlRest | kSelect | data);
        KeStallExecutionProcessor(10);
        WRITE_REGISTER_ULONG(control, kControlRest | kSelect | data | kClock);
    }
    KeStallExecutionProcessor(1000);
    uint32_t word = 0;
    for (int i = 0; i < kWordBits; ++i) {
        WRITE_REGISTER_ULONG(control, kControlRest | kSelect);
        KeStallExecutionProcessor(100);
        WRITE_REGISTER_ULONG(control, kControlRest | kSelect | kClock);
        KeStallExecutionProcessor(100);
        word = word << 1 | ((READ_REGISTER_UCHAR(fpga) & kDataIn) ? 1u : 0u);
    }
    WRITE_REGISTER_ULONG(control, kControlRest);  // deselected
    return word;
}

// The matched card's serial word: 0 when a window does not map.
uint32_t card_serial_word(ULONG bus, const unsigned char *header) {
    void *fpga = map_bar(bus, header_word(header, kBar4At), kBar4Window);
    void *bridge = map_bar(bus, header_word(header, kBar0At), kBar0Window);
    uint32_t word = 0;
    if (fpga && bridge)
        word = read_serial_word(static_cast<unsigned char *>(bridge), static_cast<unsigned char *>(fpga));
    if (bridge) MmUnmapIoSpace(bridge, kBar0Window);
    if (fpga) MmUnmapIoSpace(fpga, kBar4Window);
    return word;
}

}  // namespace

ULONG find_pci(void *record) {
    hwc_pci_record r;
    std::memcpy(&r, record, sizeof r);
    const uint32_t after_bus = r.bus, after_device = r.device;
    r.serial_word = 0;
    bool ended = false;
    for (uint32_t bus = 0; bus < HWC_PCI_BUSES && !ended; ++bus) {
        for (uint32_t device = 0; device < HWC_PCI_DEVICES; ++device) {
            if (bus < after_bus || (bus == after_bus && device <= after_device)) continue;
            unsigned char header[kHeaderBytes];
            std::memset(header, 0xFF, sizeof header);
            const ULONG n = HalGetBusData(PCIConfiguration, bus, device, header, kHeaderBytes);
            if (n == 0) {  // no such bus: the search ends here
                r.bus = bus;
                r.device = device;
                r.vendor = HWC_PCI_NO_BUS;
                ended = true;
                break;
            }
            if (n < kHeaderBytes || header_half(header, 0) == 0xFFFF) continue;  // empty
            if (header_half(header, 0) != r.vendor || header_half(header, 2) != r.device_id ||
                header_word(header, kSubsystemAt) != r.subsystem)
                continue;
            r.bus = bus;
            r.device = device;
            r.serial_word = card_serial_word(bus, header);
            std::memcpy(record, &r, sizeof r);
            return sizeof r;
        }
    }
    if (!ended) {
        r.bus = HWC_PCI_BUSES;
        r.device = HWC_PCI_DEVICES;
        r.vendor = HWC_PCI_NOT_FOUND;
    }
    std::memcpy(record, &r, sizeof r);
    return sizeof r;
}

}  // namespace hwprb
