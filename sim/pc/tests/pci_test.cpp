// PCI configuration space through the bus-data calls and mechanism 1.
#include <cstring>

#include "pc_fixture.h"

using namespace pctest;

namespace {

PULONG port32(uintptr_t p) { return reinterpret_cast<PULONG>(p); }

// Bit 31 enables the access; the fields are not masked, so each argument must fit its own. Bus 2,
// device 31, register 0xFC gives 0x8002F8FC.
uint32_t address(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg) {
    return 0x80000000u | bus << 16 | device << 11 | function << 8 | reg;
}

// The ids are stored low byte first, so 0x1111 reads back with the vendor as 0x11118086. The last
// byte is a marker that shows a read reached the header's end.
struct Header {
    unsigned char bytes[256] = {};
    explicit Header(uint16_t device) {
        bytes[0] = 0x86;
        bytes[1] = 0x80;
        bytes[2] = static_cast<unsigned char>(device);
        bytes[3] = static_cast<unsigned char>(device >> 8);
        bytes[0xFF] = 0xEE;
    }
};

// What card A's hooks saw: the last write's place, length and first byte, and the number of reads.
struct Writes {
    uint32_t offset = 0, length = 0;
    unsigned char first = 0;
    int reads = 0;
};

}  // namespace

// Card A sits on bus 0 with hooks, card B on bus 2 without, which leaves bus 1 present but empty.
// The PC works on the header arrays themselves, as the tests see writes in a.bytes and b.bytes, so
// the arrays must last until TearDown has destroyed the PC.
class Pci : public Pc {
protected:
    void SetUp() override {
        Pc::SetUp();
        const kdsim_pc_pci_ops ops{&writes,
                                   [](void *c, unsigned char *, uint32_t, uint32_t) { ++static_cast<Writes *>(c)->reads; },
                                   [](void *c, unsigned char *h, uint32_t offset, const unsigned char *data,
                                      uint32_t length) {
                                       // The whole record is replaced below, so the read count is
                                       // passed back in to survive a write.
                                       auto *w = static_cast<Writes *>(c);
                                       *w = {offset, length, data[0], w->reads};
                                       std::memcpy(h + offset, data, length);
                                   }};
        ASSERT_EQ(kdsim_pc_claim_pci(pc, "card A", 0, 3, a.bytes, &ops), KDSIM_PC_OK);
        ASSERT_EQ(kdsim_pc_claim_pci(pc, "card B", 2, 31, b.bytes, nullptr), KDSIM_PC_OK);
    }
    Header a{0x1111}, b{0x2222};
    Writes writes;
};

TEST_F(Pci, BusDataOfEveryBusAndAScanThatEndsAtTheFirstMissingBus) {
    // The answer is the byte count: 256 for a card even though 300 are asked for, 2 for an empty
    // slot (a vendor id of 0xFFFF), 0 for a missing bus. A slot holds the device in its low five
    // bits and the function above them, so 3 | 1 << 5 is function 1 of device 3.
    struct Case {
        ULONG bus, slot, answer;
        uint16_t device;  // when the answer is 256
    } cases[] = {{0, 3, 256, 0x1111}, {0, 4, 2, 0},  {0, 3 | 1 << 5, 2, 0},  // function 1: empty
                 {1, 0, 2, 0},        {2, 31, 256, 0x2222}, {3, 0, 0, 0},  {7, 0, 0, 0}, {8, 0, 0, 0}};
    for (const Case &c : cases) {
        unsigned char buf[300];
        // The fill shows at buf[256] that nothing is written past the header.
        std::memset(buf, 0xAA, sizeof buf);
        EXPECT_EQ(HalGetBusData(PCIConfiguration, c.bus, c.slot, buf, sizeof buf), c.answer) << c.bus << "/" << c.slot;
        if (c.answer == 2) {
            EXPECT_EQ(buf[0] & buf[1], 0xFF);
        }
        if (c.answer == 256) {
            EXPECT_EQ(buf[2] | buf[3] << 8, c.device);
            EXPECT_EQ(buf[255], 0xEE);
            EXPECT_EQ(buf[256], 0xAA);
        }
    }
    EXPECT_EQ(writes.reads, 1);  // the read hook saw card A's read
    // A driver's scan: every bus until one answers nothing.
    std::vector<std::pair<ULONG, ULONG>> found;
    // Bus 1 has no card but answers 2 bytes for each slot, so the scan passes it and reaches card
    // B. Bus 3 answers 0 for all 32 devices and ends the loop.
    for (ULONG bus = 0;; ++bus) {
        unsigned char vendor[2];
        bool any = false;
        for (ULONG device = 0; device < 32; ++device) {
            ULONG n = HalGetBusData(PCIConfiguration, bus, device, vendor, 2);
            any = any || n > 0;
            if (n == 2 && (vendor[0] != 0xFF || vendor[1] != 0xFF)) found.emplace_back(bus, device);
        }
        if (!any) break;
    }
    EXPECT_EQ(found, (std::vector<std::pair<ULONG, ULONG>>{{0, 3}, {2, 31}}));
    // Buses the PC has are buses of the HAL.
    KIRQL irql;
    ULONG affinity;
    EXPECT_EQ(HalGetInterruptVector(PCIBus, 2, 11, 11, &irql, &affinity), 11u);
    EXPECT_EQ(HalGetInterruptVector(PCIBus, 3, 11, 11, &irql, &affinity), 0u);
    // Writes go to the model's hook, or into the header but the ids.
    unsigned char command[6] = {0x86, 0x80, 0x11, 0x11, 0x07, 0x00};
    EXPECT_EQ(HalSetBusData(PCIConfiguration, 0, 3, command, sizeof command), 6u);
    EXPECT_EQ(writes.offset, 0u);
    EXPECT_EQ(writes.length, 6u);
    EXPECT_EQ(a.bytes[4], 0x07);
    unsigned char ids[4] = {1, 2, 3, 4};
    // The full length is reported even though the id bytes are dropped.
    EXPECT_EQ(HalSetBusData(PCIConfiguration, 2, 31, ids, 4), 4u);
    EXPECT_EQ(b.bytes[0], 0x86);  // read-only
    EXPECT_EQ(HalSetBusData(PCIConfiguration, 0, 4, ids, 4), 0u);  // empty slot
    EXPECT_EQ(HalSetBusData(PCIConfiguration, 3, 0, ids, 4), 0u);  // missing bus
    // Releasing the last device of bus 2 takes buses 1 and 2 away.
    EXPECT_EQ(kdsim_pc_release_pci(pc, 2, 31), KDSIM_PC_OK);
    EXPECT_EQ(HalGetBusData(PCIConfiguration, 1, 0, ids, 4), 0u);
    // Device 3 of bus 0 is still card A's, which is a conflict; bus 8 is outside the range a claim
    // accepts, which is invalid whatever is free.
    EXPECT_EQ(kdsim_pc_claim_pci(pc, "card C", 0, 3, b.bytes, nullptr), KDSIM_PC_CONFLICT);
    EXPECT_EQ(kdsim_pc_claim_pci(pc, "card C", 8, 0, b.bytes, nullptr), KDSIM_PC_INVALID);
}

TEST_F(Pci, MechanismOneReadsAndWritesEveryWidthOfThePresentBuses) {
    // The data port's low two bits are added to the register: 0xCFE with register 0 reads bytes 2
    // and 3, the device id. With register 0xFC a 32-bit read there covers 0xFE to 0x101: 0x00, the
    // 0xEE marker, then two bytes of ones, hence 0xFFFFEE00.
    struct Case {
        uint32_t config;
        uint32_t port;
        int bits;
        uint32_t value;
    } cases[] = {
        {address(0, 3, 0, 0), 0xCFC, 32, 0x11118086u},
        {address(0, 3, 0, 0), 0xCFE, 16, 0x1111},
        {address(0, 3, 0, 0), 0xCFD, 8, 0x80},
        {address(2, 31, 0, 0xFC), 0xCFF, 8, 0xEE},
        {address(2, 31, 0, 0xFC), 0xCFE, 32, 0xFFFFEE00u},  // past the header's end: ones
        {address(0, 4, 0, 0), 0xCFC, 32, 0xFFFFFFFFu},      // empty slot
        {address(1, 0, 0, 0), 0xCFC, 32, 0xFFFFFFFFu},      // present bus, no device
        {address(3, 0, 0, 0), 0xCFC, 32, 0xFFFFFFFFu},      // missing bus
        {address(0, 3, 1, 0), 0xCFC, 32, 0xFFFFFFFFu},      // function 1
        {address(0, 3, 0, 0) & 0x7FFFFFFF, 0xCFC, 32, 0xFFFFFFFFu},  // not enabled
    };
    for (const Case &c : cases) {
        WRITE_PORT_ULONG(port32(0xCF8), c.config);
        // The address register gives back what was written even when it names a missing bus or has
        // the enable bit clear; only the data port then answers ones.
        EXPECT_EQ(READ_PORT_ULONG(port32(0xCF8)), c.config);
        uint32_t v = c.bits == 32   ? READ_PORT_ULONG(port32(c.port))
                     : c.bits == 16 ? READ_PORT_USHORT(reinterpret_cast<PUSHORT>(uintptr_t{c.port}))
                                    : READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(uintptr_t{c.port}));
        EXPECT_EQ(v, c.value) << std::hex << c.config << " " << c.port;
    }
    // A byte access of 0xCF8 is no configuration address.
    EXPECT_EQ(READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(0xCF8)), 0xFF);
    // Writes: through the hook, at the register's offset plus the port's.
    WRITE_PORT_ULONG(port32(0xCF8), address(0, 3, 0, 0x10));
    // Register 0x10 plus port offset 2 is 0x12; the low byte 0xDC lands there and 0xFE at 0x13.
    WRITE_PORT_USHORT(reinterpret_cast<PUSHORT>(0xCFE), 0xFEDC);
    EXPECT_EQ(writes.offset, 0x12u);
    EXPECT_EQ(writes.length, 2u);
    EXPECT_EQ(a.bytes[0x13], 0xFE);
    // Without a hook the ids stay; other bytes change.
    WRITE_PORT_ULONG(port32(0xCF8), address(2, 31, 0, 0));
    // All four bytes of this write are ids, so the read after it finds the register as it was.
    WRITE_PORT_ULONG(port32(0xCFC), 0);
    EXPECT_EQ(READ_PORT_ULONG(port32(0xCFC)), 0x22228086u);
    WRITE_PORT_ULONG(port32(0xCF8), address(2, 31, 0, 0x3C));
    WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(0xCFC), 9);
    EXPECT_EQ(b.bytes[0x3C], 9);
    unsigned char back[0x40];
    // A request shorter than the header returns just the length asked for. The byte written
    // through the ports shows up here, so both ways of access reach the same header.
    ASSERT_EQ(HalGetBusData(PCIConfiguration, 2, 31, back, sizeof back), sizeof back);
    EXPECT_EQ(back[0x3C], 9);
}
