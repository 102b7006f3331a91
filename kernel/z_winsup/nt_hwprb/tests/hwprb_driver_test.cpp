// The hardware-check driver's requests: record sizes and codes, port and
// memory access, the interrupt check, the Plug and Play search, the
// embedded controller and its expansion module, the device's access and
// its unload.
#include "hwprb_fixture.h"

#include <unistd.h>

using hwprbtest::Driver;

namespace {

// A port record whose bytes 8-11 hold a pattern the reads must keep
// beyond their width.
hwc_port_record port(uint32_t address, uint32_t space, uint32_t value = 0xCCBBAA99u) {
    return hwc_port_record{address, space, value};
}

}  // namespace

TEST_F(Driver, RecordSizesAndCodesAreChecked) {
    struct Case {
        ULONG code, in, out;
        NTSTATUS status;
    } cases[] = {
        {HWC_IOCTL_READ_PORT_8, 16, 16, STATUS_INVALID_PARAMETER},   // input longer than the record
        {HWC_IOCTL_READ_PORT_16, 8, 12, STATUS_INVALID_PARAMETER},   // shorter
        {HWC_IOCTL_WRITE_PORT_32, 12, 8, STATUS_INVALID_PARAMETER},  // output shorter
        {HWC_IOCTL_IRQ_CHECK, 12, 12, STATUS_INVALID_PARAMETER},
        {HWC_IOCTL_FIND_PCI, 12, 24, STATUS_INVALID_PARAMETER},
        {HWC_IOCTL_IS_QBX, 12, 32, STATUS_SUCCESS},  // a longer output is fine
        {0x9C412460, 12, 12, STATUS_NOT_IMPLEMENTED},  // past the last
        {0x9C41240C, 12, 12, STATUS_NOT_IMPLEMENTED},  // between the reads and the writes
        {0x9C402000, 40, 40, STATUS_NOT_IMPLEMENTED},  // another device's code
    };
    for (const Case &c : cases) {
        unsigned char buffer[64] = {};
        ULONG_PTR n = 99;
        EXPECT_EQ(kh_ioctl(file, c.code, buffer, c.in, buffer, c.out, &n, nullptr), c.status) << std::hex << c.code;
        if (c.status != STATUS_SUCCESS) {
            EXPECT_EQ(n, 0u) << std::hex << c.code;
        }
    }
    // The driver takes no reads or writes: the host answers them.
    char b[4];
    ULONG_PTR n = 0;
    EXPECT_EQ(kh_read(file, b, sizeof b, &n, nullptr), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(kh_write(file, b, sizeof b, &n, nullptr), STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(Driver, PortReadsAnswerInTheirWidthAndWritesReachThePort) {
    // The serial driver's COM1: its line control register opens the
    // divisor latch, whose low byte (9600 baud) then reads at 0x3F8.
    hwc_port_record r = port(0x3FB, HWC_SPACE_IO, 0x83);
    ULONG_PTR n = 99;
    ASSERT_EQ(request(HWC_IOCTL_WRITE_PORT_8, r, &n), STATUS_SUCCESS);
    EXPECT_EQ(n, 0u);
    r = port(0x3F8, HWC_SPACE_IO);
    ASSERT_EQ(request(HWC_IOCTL_READ_PORT_8, r, &n), STATUS_SUCCESS);
    EXPECT_EQ(n, sizeof r);
    EXPECT_EQ(r.value, 0xCCBBAA0Cu);  // bytes +9 to +11 as sent
    r = port(0x3FD, HWC_SPACE_IO);   // line status: transmitter empty
    ASSERT_EQ(request(HWC_IOCTL_READ_PORT_8, r), STATUS_SUCCESS);
    EXPECT_EQ(r.value, 0xCCBBAA60u);

    struct Case {
        ULONG read;
        uint32_t address, want;
    } memory[] = {
        {HWC_IOCTL_READ_PORT_32, 0xFFFF0, 0x00E05BEAu},  // the BIOS's reset vector
        {HWC_IOCTL_READ_PORT_16, 0xFFFF5, 0xCCBB3130u},  // its date, "01"
        {HWC_IOCTL_READ_PORT_8, 0xFFFFE, 0xCCBBAAFCu},   // the model byte
        {HWC_IOCTL_READ_PORT_32, 0x500000, 0},           // no memory there: 0
        {HWC_IOCTL_READ_PORT_8, 0x1234, 0xCCBBAA00u},    // no port there (space 1 below)
    };
    for (const Case &c : memory) {
        r = port(c.address, c.address == 0x1234 ? HWC_SPACE_IO : 7);  // any space but 1 is memory
        ASSERT_EQ(request(c.read, r), STATUS_SUCCESS);
        EXPECT_EQ(r.value, c.want) << std::hex << c.address;
    }
    // A 32-bit write into the BIOS area's free bytes reads back; one whose
    // mapping fails does nothing, and a read whose mapping fails gives 0.
    r = port(0xF0100, HWC_SPACE_MEMORY, 0x12345678);
    ASSERT_EQ(request(HWC_IOCTL_WRITE_PORT_32, r), STATUS_SUCCESS);
    ASSERT_EQ(kdsim_pc_fail(pc, KDSIM_PC_FAIL_MAPPING, 1), KDSIM_PC_OK);
    r = port(0xF0100, HWC_SPACE_MEMORY, 0xDEADBEEF);
    ASSERT_EQ(request(HWC_IOCTL_WRITE_PORT_32, r), STATUS_SUCCESS);
    r = port(0xF0100, HWC_SPACE_MEMORY);
    ASSERT_EQ(request(HWC_IOCTL_READ_PORT_32, r), STATUS_SUCCESS);
    EXPECT_EQ(r.value, 0x12345678u);
    ASSERT_EQ(kdsim_pc_fail(pc, KDSIM_PC_FAIL_MAPPING, 1), KDSIM_PC_OK);
    r = port(0xF0100, HWC_SPACE_MEMORY);
    ASSERT_EQ(request(HWC_IOCTL_READ_PORT_32, r), STATUS_SUCCESS);
    EXPECT_EQ(r.value, 0u);
}

TEST_F(Driver, TheInterruptCheckAsksTheResourceMapAndGivesTheClaimBack) {
    kdsim_pc_line *pci = nullptr;  // a PCI card's shared line
    ASSERT_EQ(kdsim_pc_claim_line(pc, "a PCI card", 11, KDSIM_PC_PCI, &pci), KDSIM_PC_OK);
    struct Case {
        uint32_t line, free;
    } cases[] = {{4, 0}, {3, 0}, {0, 0}, {2, 0}, {11, 0}, {9, 1}, {5, 1}, {16, 0}, {0xFFFFFFFF, 0}};
    const int entries = kdsim_pc_resource_count(pc);
    for (const Case &c : cases) {
        hwc_irq_record r{c.line, 77};
        ULONG_PTR n = 0;
        ASSERT_EQ(request(HWC_IOCTL_IRQ_CHECK, r, &n), STATUS_SUCCESS);
        EXPECT_EQ(r.free, c.free) << c.line;
        EXPECT_EQ(n, sizeof r);
        // A free line stays free: the claim went back.
        if (c.free) {
            EXPECT_EQ(kdsim_pc_resource_find(pc, KDSIM_PC_LINE, c.line, c.line, nullptr), KDSIM_PC_NOT_FOUND);
        }
    }
    EXPECT_EQ(kdsim_pc_resource_count(pc), entries);
    kdsim_pc_line *isa = nullptr;
    EXPECT_EQ(kdsim_pc_claim_line(pc, "an ISA card", 9, KDSIM_PC_ISA, &isa), KDSIM_PC_OK);
    kdsim_pc_release_line(isa);
    kdsim_pc_release_line(pci);
}

TEST_F(Driver, ThePlugAndPlaySearchFindsACardByItsNumber) {
    hwc_pnp_record r{1, 5, 5};
    // No Plug and Play logic in the machine: no read port, both 0.
    ASSERT_EQ(request(HWC_IOCTL_FIND_PNP, r), STATUS_SUCCESS);
    EXPECT_EQ(r.identifier, 0u);
    EXPECT_EQ(r.serial, 0u);

    const kdsim_pc_pnp_desc d{0x12345678, 0x0001E240, nullptr, 0, nullptr, nullptr, nullptr};
    kdsim_pc_pnp_card *card = nullptr;
    ASSERT_EQ(kdsim_pc_pnp_attach(pc, &d, &card), KDSIM_PC_OK);
    r = {1, 0, 0};
    ULONG_PTR n = 0;
    ASSERT_EQ(request(HWC_IOCTL_FIND_PNP, r, &n), STATUS_SUCCESS);
    EXPECT_EQ(n, sizeof r);
    EXPECT_EQ(r.identifier, 0x12345678u);
    EXPECT_EQ(r.serial, 0x0001E240u);
    r = {2, 0, 0};  // no second card
    ASSERT_EQ(request(HWC_IOCTL_FIND_PNP, r), STATUS_SUCCESS);
    EXPECT_EQ(r.identifier, 0xFFFFFFFFu);
    EXPECT_EQ(r.serial, 0xFFFFFFFFu);
    kdsim_pc_pnp_detach(card);
}

TEST_F(Driver, TheEmbeddedControllerAndItsExpansionModule) {
    // An ordinary PC: type 0, the record's other bytes as sent.
    hwc_qbx_record q{0x11111111, 0x22222222, 0x3333, 0x4444};
    ULONG_PTR n = 0;
    ASSERT_EQ(request(HWC_IOCTL_IS_QBX, q, &n), STATUS_SUCCESS);
    EXPECT_EQ(n, sizeof q);
    EXPECT_EQ(q.hardware_type, 0);
    EXPECT_EQ(q.unused0, 0x11111111u);
    EXPECT_EQ(q.unused4, 0x22222222u);
    EXPECT_EQ(q.unused10, 0x4444);

    ASSERT_EQ(kdsim_pc_embedded_install(pc, 0xE000, 1, 34), KDSIM_PC_OK);
    q.hardware_type = 0x3333;
    ASSERT_EQ(request(HWC_IOCTL_IS_QBX, q), STATUS_SUCCESS);
    EXPECT_EQ(q.hardware_type, 34);

    // The GPIB chip module of instance 2 in slot 4; the instance is read
    // at +8.
    const unsigned char setup[8] = {0xD9, 0x00, 2 << 1, 0, 0, 0, 0, 0};
    ASSERT_EQ(kdsim_pc_expansion_slot(pc, 4, setup), KDSIM_PC_OK);
    struct Case {
        uint32_t instance, found;
    } cases[] = {{2, 1}, {0, 0}, {3, 0}, {6, 0}};
    for (const Case &c : cases) {
        hwc_module_record m{0xAAAAAAAA, 0xBBBBBBBB, c.instance};
        ASSERT_EQ(request(HWC_IOCTL_OVU_ZELPH_FOUND, m, &n), STATUS_SUCCESS);
        EXPECT_EQ(m.instance, c.found) << c.instance;
        EXPECT_EQ(m.unused0, 0xAAAAAAAAu);
        EXPECT_EQ(n, sizeof m);
    }
}

TEST_F(Driver, TheDeviceOpensForTheHostsOwnUserAloneAndUnloadWaitsForItsHandles) {
    kh_file *other = nullptr;
    EXPECT_EQ(kh_create_as("HwcDev", static_cast<uint32_t>(::getpid()), FALSE, &other), STATUS_ACCESS_DENIED);
    EXPECT_EQ(other, nullptr);
    // Not exclusive: a second handle opens.
    ASSERT_EQ(kh_create_as("hwcdev", static_cast<uint32_t>(::getpid()), TRUE, &other), STATUS_SUCCESS);
    EXPECT_EQ(kh_unload_driver("TovlHwcheck"), STATUS_INVALID_DEVICE_REQUEST);
    kh_close(other);
    EXPECT_EQ(kh_unload_driver("TovlHwcheck"), STATUS_INVALID_DEVICE_REQUEST);
    kh_close(file);
    file = nullptr;
    EXPECT_EQ(kh_unload_driver("TovlHwcheck"), STATUS_SUCCESS);
    EXPECT_EQ(kh_create("HwcDev", &other), STATUS_OBJECT_NAME_NOT_FOUND);
    // Loaded again, it makes its device and link afresh.
    ASSERT_EQ(kh_load_driver_entry("TovlHwcheck", hwprb_driver_entry), STATUS_SUCCESS);
    ASSERT_EQ(kh_create("HwcDev", &file), STATUS_SUCCESS);
}
