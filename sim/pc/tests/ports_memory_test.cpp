// Port space and ISA memory as drivers reach them.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "pc_fixture.h"

using namespace pctest;

namespace {

// The port number itself becomes the pointer value, because the HAL's port routines name a port by
// a pointer of the access width. The result is only handed to those routines.
PUCHAR port8(uintptr_t p) { return reinterpret_cast<PUCHAR>(p); }
PUSHORT port16(uintptr_t p) { return reinterpret_cast<PUSHORT>(p); }
PULONG port32(uintptr_t p) { return reinterpret_cast<PULONG>(p); }

// Holds the last write only: keep_write replaces all three fields together, so a write that
// reaches no model shows as values left unchanged from the one before.
struct Seen {
    uint32_t port = 0;
    int bits = 0;
    uint32_t value = 0;
};

// Puts the port's low byte in bits 0-7, a fixed pattern in bits 8-23 and the access width from bit
// 24, so one value shows which port was asked and how wide. A 32-bit read of 0x304 gives
// 0x20A5A504, 0x20 being 32.
uint32_t echo_read(void *, uint32_t port, int bits) { return 0x00A5A500u | (port & 0xFF) | uint32_t(bits) << 24; }
void keep_write(void *c, uint32_t port, int bits, uint32_t value) { *static_cast<Seen *>(c) = {port, bits, value}; }

}  // namespace

TEST_F(Pc, PortAccessesOfEveryWidthReachTheirModelAndUnclaimedPortsReadAllOnes) {
    Seen seen;
    const kdsim_pc_port_ops ops{&seen, echo_read, keep_write};
    ASSERT_EQ(kdsim_pc_claim_ports(pc, "card A", 0x300, 0x10, &ops), KDSIM_PC_OK);
    EXPECT_EQ(READ_PORT_UCHAR(port8(0x301)), 0x01);
    // The model answers 0x10A5A502 and the 16-bit read keeps the low half.
    EXPECT_EQ(READ_PORT_USHORT(port16(0x302)), 0xA502);
    EXPECT_EQ(READ_PORT_ULONG(port32(0x304)), 0x20A5A504u);  // the model saw 32 bits
    struct Write {
        int bits;
        uint32_t port, value;
    } writes[] = {{8, 0x30F, 0x7E}, {16, 0x306, 0xBEEF}, {32, 0x308, 0x12345678}};
    // Each row takes exactly one branch. The byte write goes to 0x30F, the last port of the
    // claimed 0x300-0x30F.
    for (const Write &w : writes) {
        if (w.bits == 8) WRITE_PORT_UCHAR(port8(w.port), static_cast<UCHAR>(w.value));
        if (w.bits == 16) WRITE_PORT_USHORT(port16(w.port), static_cast<USHORT>(w.value));
        if (w.bits == 32) WRITE_PORT_ULONG(port32(w.port), w.value);
        EXPECT_EQ(seen.port, w.port);
        EXPECT_EQ(seen.bits, w.bits);
        EXPECT_EQ(seen.value, w.value);
    }
    // Unclaimed: all ones of the width; writes go nowhere.
    EXPECT_EQ(READ_PORT_UCHAR(port8(0x310)), 0xFF);
    // 0x2FE-0x2FF ends right below the claim, and the next read covers 0xFFFC-0xFFFF, the last
    // four ports there are.
    EXPECT_EQ(READ_PORT_USHORT(port16(0x2FE)), 0xFFFF);
    EXPECT_EQ(READ_PORT_ULONG(port32(0xFFFC)), 0xFFFFFFFFu);
    WRITE_PORT_UCHAR(port8(0x310), 1);
    // Still the port of the loop's last write: the write to 0x310 did not reach the model.
    EXPECT_EQ(seen.port, 0x308u);
    // Translation finds claimed ports only.
    PHYSICAL_ADDRESS a, t;
    // Address space 1 asks for I/O ports; 0 would ask for memory.
    ULONG space = 1;
    a.QuadPart = 0x30F;
    EXPECT_TRUE(HalTranslateBusAddress(Isa, 0, a, &space, &t));
    a.QuadPart = 0x310;
    EXPECT_FALSE(HalTranslateBusAddress(Isa, 0, a, &space, &t));
    // The port space ends at 0xFFFF; a released range is unclaimed again.
    EXPECT_EQ(kdsim_pc_claim_ports(pc, "card B", 0xFFF8, 0x10, &ops), KDSIM_PC_INVALID);
    // 0xFFF8 plus 8 ends exactly on 0xFFFF. That it succeeds also shows the refused claim of 0x10
    // ports left nothing behind.
    EXPECT_EQ(kdsim_pc_claim_ports(pc, "card B", 0xFFF8, 8, &ops), KDSIM_PC_OK);
    EXPECT_EQ(kdsim_pc_release_ports(pc, 0x300), KDSIM_PC_OK);
    EXPECT_EQ(kdsim_pc_release_ports(pc, 0x300), KDSIM_PC_NOT_FOUND);
    EXPECT_EQ(READ_PORT_UCHAR(port8(0x301)), 0xFF);
    // A range the host holds for someone else is not the PC's to give.
    const kh_port_model own{nullptr, echo_read, [](void *, uint32_t, int, uint32_t) {}};
    // This goes straight to the host, so the PC's map knows nothing of 0x2E0-0x2E7. The claim
    // below is therefore refused by the host, not by the map, and must leave no entry in the map.
    ASSERT_TRUE(kh_add_ports(0x2E0, 8, &own));  // as the HAL's own tests do
    EXPECT_EQ(kdsim_pc_claim_ports(pc, "card C", 0x2E4, 4, &ops), KDSIM_PC_HOST);
    EXPECT_EQ(kdsim_pc_resource_find(pc, KDSIM_PC_PORTS, 0x2E4, 0x2E7, nullptr), KDSIM_PC_NOT_FOUND);
}

TEST_F(Pc, AWordStringIsRepeatedWordAccessesOfOnePort) {
    TestCard card(pc, "card", KDSIM_PC_ISA, 0x340, 5);
    ASSERT_EQ(card.claim(), KDSIM_PC_OK);
    USHORT in[4] = {};
    // The card's port 0x342 counts up from 0x1000 by one per word read, so 0x1003 in the last
    // element shows four separate accesses to one port.
    READ_PORT_BUFFER_USHORT(port16(0x342), in, 4);
    EXPECT_EQ(in[0], 0x1000);
    EXPECT_EQ(in[3], 0x1003);
    USHORT out[3] = {7, 8, 9};
    WRITE_PORT_BUFFER_USHORT(port16(0x342), out, 3);
    EXPECT_EQ(card.written, (std::vector<uint16_t>{7, 8, 9}));
    READ_PORT_BUFFER_USHORT(port16(0x342), in, 0);  // nothing
    // The count goes on at 0x1004, so the string of length zero made no access.
    EXPECT_EQ(READ_PORT_USHORT(port16(0x342)), 0x1004);
}

TEST_F(Pc, TheBiosAreaIsReadableThroughAMappingAndAView) {
    PHYSICAL_ADDRESS a;
    a.QuadPart = KDSIM_PC_BIOS_BASE;
    auto *bios = static_cast<PUCHAR>(MmMapIoSpace(a, KDSIM_PC_BIOS_LENGTH, MmNonCached));
    ASSERT_NE(bios, nullptr);
    EXPECT_EQ(READ_REGISTER_UCHAR(bios + 0xFFF0), 0xEA);  // the reset vector
    // Read little-endian: 0xE0 lies at offset 0xFFF2 and 0x00 at 0xFFF3.
    EXPECT_EQ(READ_REGISTER_USHORT(reinterpret_cast<PUSHORT>(bios + 0xFFF2)), 0x00E0);
    EXPECT_EQ(READ_REGISTER_UCHAR(bios + 0xFFFE), 0xFC);
    MmUnmapIoSpace(bios, KDSIM_PC_BIOS_LENGTH);
    a.QuadPart = 0xFF000;
    EXPECT_EQ(MmMapIoSpace(a, 0x2000, MmNonCached), nullptr);  // runs past the BIOS area

    // A view of the host's own process, read through its descriptor.
    static const char16_t name[] = u"\\Device\\PhysicalMemory";
    UNICODE_STRING u;
    // The literal is char16_t since wchar_t has four bytes on Linux. The UNICODE_STRING only
    // points at the text, which must outlive it.
    RtlInitUnicodeString(&u, reinterpret_cast<const WCHAR *>(name));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &u, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE section = nullptr;
    ASSERT_EQ(ZwOpenSection(&section, SECTION_ALL_ACCESS, &attributes), STATUS_SUCCESS);
    PVOID base = nullptr;
    PHYSICAL_ADDRESS offset;
    // Deliberately not on a page boundary. The mapping call rounds it down to 0xFF000 and writes
    // that back to offset, so the wanted bytes start 0xFFFF5 - 0xFF000 = 0xFF5 into the view.
    offset.QuadPart = 0xFFFF5;
    SIZE_T size = 8;
    ASSERT_EQ(ZwMapViewOfSection(section, NtCurrentProcess(), &base, 0, size, &offset, &size, ViewShare, 0, 4),
              STATUS_SUCCESS);
    // The view keeps the section's memory alive, so the handle can go before the view is read.
    ZwClose(section);
    kh_file *f = nullptr;
    ASSERT_EQ(kh_create("pctest000", &f), STATUS_SUCCESS);
    int fd = -1;
    uint64_t at = 0, length = 0;
    // Turns the view's base into a descriptor, an offset and a length, from which the test makes a
    // mapping of its own below.
    ASSERT_TRUE(kh_view(f, static_cast<ULONG>(reinterpret_cast<uintptr_t>(base)), &fd, &at, &length));
    EXPECT_EQ(offset.QuadPart, 0xFF000);
    void *view = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(at));
    ASSERT_NE(view, MAP_FAILED);
    EXPECT_EQ(std::string(static_cast<const char *>(view) + 0xFF5, 8), "01/01/26");
    munmap(view, length);
    EXPECT_EQ(ZwUnmapViewOfSection(NtCurrentProcess(), base), STATUS_SUCCESS);
    kh_close(f);
}

TEST_F(Pc, AWindowOfIsaMemoryIsTheCardsAndTheDriversAlike) {
    ASSERT_EQ(kdsim_pc_claim_isa_memory(pc, "card", 0xD0000, 0x2000), KDSIM_PC_OK);
    auto *mine = static_cast<unsigned char *>(kdsim_pc_isa_memory(pc, 0xD0000, 0x2000));
    ASSERT_NE(mine, nullptr);
    mine[0x1234] = 0x5A;
    PHYSICAL_ADDRESS a;
    a.QuadPart = 0xD1230;
    // The base is not page aligned, so the returned pointer must keep the offset within the page:
    // regs + 4 is 0xD1234, the byte at mine + 0x1234. The write to regs + 5 checks the other
    // direction.
    auto *regs = static_cast<PUCHAR>(MmMapIoSpace(a, 0x10, MmNonCached));
    ASSERT_NE(regs, nullptr);
    EXPECT_EQ(READ_REGISTER_UCHAR(regs + 4), 0x5A);
    WRITE_REGISTER_UCHAR(regs + 5, 0x77);
    EXPECT_EQ(mine[0x1235], 0x77);
    MmUnmapIoSpace(regs, 0x10);
    // The card holds 0xD0000-0xD1FFF, so the first row meets its second page. 0xD2800 meets no
    // claim but is no multiple of 0x1000. The last row ends at 0xCFFFF, just below the card, and
    // its base was refused before only for the zero length.
    struct Case {
        uint64_t base, length;
        int answer;
    } cases[] = {{0xD1000, 0x1000, KDSIM_PC_CONFLICT},  {0xF0000, 0x1000, KDSIM_PC_CONFLICT},  // the BIOS's
                 {0xD2800, 0x1000, KDSIM_PC_INVALID},   {0xFFF000, 0x2000, KDSIM_PC_INVALID},  // past 16 MB
                 {0xC8000, 0, KDSIM_PC_INVALID},        {0xC8000, 0x8000, KDSIM_PC_OK}};
    for (const Case &c : cases)
        EXPECT_EQ(kdsim_pc_claim_isa_memory(pc, "other", c.base, c.length), c.answer) << std::hex << c.base;
    EXPECT_EQ(kdsim_pc_isa_memory(pc, 0xFFF000, 0x2000), nullptr);
    // The release must take the window from the host as well: the mapping below fails, and
    // kh_add_memory can then add 0xD0000-0xDFFFF.
    EXPECT_EQ(kdsim_pc_release_memory(pc, 0xD0000), KDSIM_PC_OK);
    a.QuadPart = 0xD0000;
    EXPECT_EQ(MmMapIoSpace(a, 0x10, MmNonCached), nullptr);
    // Ranges of the HAL's own tests stay free for them.
    int fd = memfd_create("test", MFD_CLOEXEC);
    ASSERT_EQ(ftruncate(fd, 0x10000), 0);
    EXPECT_TRUE(kh_add_memory(0xD0000, 0x10000, fd, 0));
    close(fd);
}
