// The simulated PC through the HAL: ports, bus translation and data,
// physical memory, the register accessor and views of the caller.
#include <sys/mman.h>
#include <unistd.h>

#include "ktest_fixture.h"
#include "winhost/access.h"

namespace {

// Holds what the last port write passed to the model, so a test can see both that a write arrived
// and that a later one did not.
struct PortModel {
    uint32_t last_port = 0, last_value = 0;
    int last_bits = 0;
};

// Builds a model whose reads depend on the port: 0x2E1 gives 0x123456E1, so each width shows a
// different cut of the same pattern. The lambdas capture nothing; the write one gets m back as its
// context pointer, so m has to outlive the registration.
kh_port_model port_model(PortModel *m) {
    return {m, [](void *, uint32_t port, int) -> uint32_t { return 0x12345600u | (port & 0xFF); },
            [](void *c, uint32_t port, int bits, uint32_t value) {
                auto *pm = static_cast<PortModel *>(c);
                pm->last_port = port;
                pm->last_bits = bits;
                pm->last_value = value;
            }};
}

PUCHAR port8(uintptr_t p) { return reinterpret_cast<PUCHAR>(p); }

}  // namespace

TEST(Hal, PortsReachTheirModelAndUnownedPortsReadAllOnes) {
    PortModel m;
    kh_port_model model = port_model(&m);
    kh_add_ports(0x2E0, 8, &model);
    // The range is 0x2E0 to 0x2E7. The model answers 32 bits at every width and the access keeps
    // the low ones: 0x123456E1 becomes 0xE1 here, and 0x123456E2 becomes 0x56E2 below.
    EXPECT_EQ(READ_PORT_UCHAR(port8(0x2E1)), 0xE1);
    EXPECT_EQ(READ_PORT_USHORT(reinterpret_cast<PUSHORT>(0x2E2)), 0x56E2);
    EXPECT_EQ(READ_PORT_ULONG(reinterpret_cast<PULONG>(0x2E4)), 0x123456E4u);
    WRITE_PORT_USHORT(reinterpret_cast<PUSHORT>(0x2E6), 0xBEEF);
    EXPECT_EQ(m.last_port, 0x2E6u);
    EXPECT_EQ(m.last_bits, 16);
    EXPECT_EQ(m.last_value, 0xBEEFu);
    EXPECT_EQ(READ_PORT_UCHAR(port8(0x2E8)), 0xFF);  // just past the range
    EXPECT_EQ(READ_PORT_ULONG(reinterpret_cast<PULONG>(0x300)), 0xFFFFFFFFu);
    WRITE_PORT_UCHAR(port8(0x300), 1);  // dropped
    EXPECT_EQ(m.last_port, 0x2E6u);

    // Translation: I/O space where ports exist, memory where memory exists.
    int fd = memfd_create("pc", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0x10000), 0);
    ASSERT_TRUE(kh_add_memory(0xD0000, 0x10000, fd, 0));
    EXPECT_FALSE(kh_add_memory(0xD8000, 0x1000, fd, 0));  // overlaps
    close(fd);
    // space is the address space asked for, 1 for I/O and 0 for memory. The failing rows each
    // break one condition: a port one past the range, a bus other than 0, the Internal interface
    // type, memory just past 0xDFFFF, and a space that is neither.
    struct Case {
        INTERFACE_TYPE type;
        ULONG bus;
        uint64_t address;
        ULONG space;
        bool ok;
    } cases[] = {{Isa, 0, 0x2E0, 1, true},      {Eisa, 0, 0x2E7, 1, true},    {PCIBus, 0, 0xD0010, 0, true},
                 {Isa, 0, 0x2E8, 1, false},     {Isa, 1, 0x2E0, 1, false},    {Internal, 0, 0x2E0, 1, false},
                 {Isa, 0, 0xE0000, 0, false},   {Isa, 0, 0xD0000, 2, false}};
    for (const Case &c : cases) {
        PHYSICAL_ADDRESS a, t;
        a.QuadPart = static_cast<LONGLONG>(c.address);
        // Preset to -1 so that the equality below proves the call stored the address. space is a
        // copy because the call takes it by pointer.
        t.QuadPart = -1;
        ULONG space = c.space;
        EXPECT_EQ(HalTranslateBusAddress(c.type, c.bus, a, &space, &t), c.ok ? TRUE : FALSE) << std::hex << c.address;
        if (c.ok) {
            EXPECT_EQ(t.QuadPart, a.QuadPart);
            EXPECT_EQ(space, c.space);
        }
    }
    KIRQL irql;
    ULONG affinity;
    EXPECT_EQ(HalGetInterruptVector(Isa, 0, 5, 5, &irql, &affinity), 5u);
    EXPECT_GT(irql, DISPATCH_LEVEL);
    EXPECT_EQ(HalGetInterruptVector(Isa, 3, 5, 5, &irql, &affinity), 0u);
    // Needed before m leaves scope, since the registered model points at it. The read below then
    // finds the port unowned.
    kh_remove_ports(0x2E0);
    EXPECT_EQ(READ_PORT_UCHAR(port8(0x2E1)), 0xFF);
}

TEST(Hal, PciConfigurationSpaceOfFilledAndEmptySlots) {
    unsigned char config[64] = {0x86, 0x80, 0x34, 0x12};
    kh_set_bus_data(3, config, sizeof config);
    // Larger than the 256 bytes of configuration space and filled with 0xAA: the read stops at
    // 256, and buf[256] keeping its 0xAA shows nothing was written past the count.
    unsigned char buf[300];
    std::memset(buf, 0xAA, sizeof buf);
    EXPECT_EQ(HalGetBusData(PCIConfiguration, 0, 3, buf, sizeof buf), 256u);
    EXPECT_EQ(buf[0], 0x86);
    EXPECT_EQ(buf[63], 0);
    EXPECT_EQ(buf[256], 0xAA);
    unsigned char value = 0x5A;
    EXPECT_EQ(HalSetBusData(PCIConfiguration, 0, 3, &value, 1), 1u);
    EXPECT_EQ(HalGetBusData(PCIConfiguration, 0, 3, buf, 4), 4u);
    EXPECT_EQ(buf[0], 0x5A);
    // An empty slot still answers 2 bytes, both 0xFF, while a missing bus answers 0. A write to
    // the empty slot stores 0 bytes.
    EXPECT_EQ(HalGetBusData(PCIConfiguration, 0, 4, buf, 4), 2u);  // empty: no vendor
    EXPECT_EQ(buf[0], 0xFF);
    EXPECT_EQ(buf[1], 0xFF);
    EXPECT_EQ(HalGetBusData(PCIConfiguration, 1, 3, buf, 4), 0u);  // no such bus
    EXPECT_EQ(HalSetBusData(PCIConfiguration, 0, 4, buf, 4), 0u);
}

// Adds 0x10000 bytes of PC memory at 0xC0000 to the KTest fixture, backed by a memory file from
// offset 0x10000. Physical address p is therefore at file offset p - 0xC0000 + 0x10000, for
// example 0xC0104 at 0x10104.
class Memory : public KTest {
protected:
    void SetUp() override {
        KTest::SetUp();
        fd = memfd_create("pc", MFD_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 0x20000), 0);
        ASSERT_TRUE(kh_add_memory(0xC0000, 0x10000, fd, 0x10000));
    }
    void TearDown() override {
        close(fd);
        KTest::TearDown();
    }
    int fd = -1;
};

TEST_F(Memory, RegisterAccessesReachTheMemoryOrTheModelRoutedOverIt) {
    PHYSICAL_ADDRESS a;
    a.QuadPart = 0xC0100;
    auto *regs = static_cast<PUCHAR>(MmMapIoSpace(a, 0x100, MmNonCached));
    ASSERT_NE(regs, nullptr);
    WRITE_REGISTER_ULONG(reinterpret_cast<PULONG>(regs + 4), 0xA1B2C3D4u);
    uint32_t back = 0;
    ASSERT_EQ(pread(fd, &back, 4, 0x10104), 4);  // the memory file, at the region's offset
    EXPECT_EQ(back, 0xA1B2C3D4u);
    // The upper half of the value: stored low byte first, 0xA1B2C3D4 has B2 A1 at offsets 6 and 7.
    EXPECT_EQ(READ_REGISTER_USHORT(reinterpret_cast<PUSHORT>(regs + 6)), 0xA1B2);

    struct Seen {
        int reads = 0, writes = 0;
        uintptr_t address = 0;
    } seen;
    // Reads return their running count, so a returned number also tells how many reads the model
    // has had. The address passed is the mapped one, not the physical one that a kh_register_model
    // gets.
    kdh_access_model model{&seen,
                           [](void *c, uintptr_t address, int) -> uint32_t {
                               static_cast<Seen *>(c)->address = address;
                               return ++static_cast<Seen *>(c)->reads;
                           },
                           [](void *c, uintptr_t, int, uint32_t) { ++static_cast<Seen *>(c)->writes; }};
    ASSERT_EQ(kdh_access_route(reinterpret_cast<uintptr_t>(regs), 0x100, &model), 0);
    // A different range inside an existing route is refused, whereas routing the very same range
    // again, as done further down, replaces the model.
    EXPECT_EQ(kdh_access_route(reinterpret_cast<uintptr_t>(regs) + 0x80, 0x10, &model), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(READ_REGISTER_UCHAR(regs + 9), 1);
    EXPECT_EQ(seen.address, reinterpret_cast<uintptr_t>(regs + 9));
    WRITE_REGISTER_UCHAR(regs, 0x77);
    EXPECT_EQ(seen.writes, 1);
    // The checked accesses report a bus error the model raises, and only
    // for the access that raised it.
    uint32_t value = 0;
    // The result is an error code and the value comes back through the pointer: 2, because this is
    // the second read the model serves.
    EXPECT_EQ(kdh_access_read_checked(reinterpret_cast<uintptr_t>(regs), 16, &value), 0);
    EXPECT_EQ(value, 2u);
    // Keeps &seen as its context but replaces both callbacks, so the faulting accesses do not
    // change the counters.
    kdh_access_model faulting = model;
    faulting.read = [](void *, uintptr_t, int) -> uint32_t {
        kdh_access_fault();
        return 0xFFFF;
    };
    faulting.write = [](void *, uintptr_t, int, uint32_t) { kdh_access_fault(); };
    ASSERT_EQ(kdh_access_route(reinterpret_cast<uintptr_t>(regs), 0x100, &faulting), 0);
    EXPECT_EQ(kdh_access_read_checked(reinterpret_cast<uintptr_t>(regs), 16, &value), ERROR_NOACCESS);
    // The value is delivered even though the access reports an error.
    EXPECT_EQ(value, 0xFFFFu);
    EXPECT_EQ(kdh_access_write_checked(reinterpret_cast<uintptr_t>(regs), 32, 1), ERROR_NOACCESS);
    ASSERT_EQ(kdh_access_route(reinterpret_cast<uintptr_t>(regs), 0x100, &model), 0);
    EXPECT_EQ(kdh_access_write_checked(reinterpret_cast<uintptr_t>(regs), 32, 1), 0);
    // One write before the faulting model and one after it; the faulted write in between did not
    // count.
    EXPECT_EQ(seen.writes, 2);
    EXPECT_EQ(kdh_access_unroute(reinterpret_cast<uintptr_t>(regs)), 0);
    EXPECT_EQ(kdh_access_unroute(reinterpret_cast<uintptr_t>(regs)), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(READ_REGISTER_UCHAR(regs + 4), 0xD4);  // plain memory again
    // Accesses not aligned to their width reach the bytes, low first.
    WRITE_REGISTER_ULONG(reinterpret_cast<PULONG>(regs + 0x21), 0x44332211);
    // The bytes at 0x21 to 0x24 are 11 22 33 44, so the read at 0x23 gives 0x4433. After the write
    // at 0x25 the bytes from 0x23 are 33 44 55 66, read as 0x66554433.
    EXPECT_EQ(READ_REGISTER_UCHAR(regs + 0x21), 0x11);
    EXPECT_EQ(READ_REGISTER_UCHAR(regs + 0x24), 0x44);
    EXPECT_EQ(READ_REGISTER_USHORT(reinterpret_cast<PUSHORT>(regs + 0x23)), 0x4433);
    WRITE_REGISTER_USHORT(reinterpret_cast<PUSHORT>(regs + 0x25), 0x6655);
    EXPECT_EQ(READ_REGISTER_ULONG(reinterpret_cast<PULONG>(regs + 0x23)), 0x66554433u);
    MmUnmapIoSpace(regs, 0x100);
    // 0xCFF00 + 0x200 is 0xD0100, but the memory ends at 0xD0000; the mapping is refused whole
    // rather than cut short.
    a.QuadPart = 0xCFF00;
    EXPECT_EQ(MmMapIoSpace(a, 0x200, MmNonCached), nullptr);  // runs past the memory
}

// A register region: every mapping's accesses reach its model with the
// physical address, no client view reaches it, and a mapping left after
// the region goes reads all ones.
TEST_F(Memory, ARegisterRegionsMappingsReachItsModelAndNoViewDoes) {
    struct Seen {
        uint64_t physical = 0;
        int bits = 0;
        uint32_t written = 0;
    } seen;
    // Reads give 0x5A whatever the address or width, and the physical address is recorded on both
    // reads and writes.
    const kh_register_model model{&seen,
                                  [](void *c, uint64_t physical, int bits) -> uint32_t {
                                      static_cast<Seen *>(c)->physical = physical;
                                      static_cast<Seen *>(c)->bits = bits;
                                      return 0x5A;
                                  },
                                  [](void *c, uint64_t physical, int, uint32_t value) {
                                      static_cast<Seen *>(c)->physical = physical;
                                      static_cast<Seen *>(c)->written = value;
                                  }};
    const uint64_t base = 0xE0000000;
    // Neither a start one byte off nor an empty range is accepted; the region added next shows
    // that base itself is.
    EXPECT_FALSE(kh_add_registers(base + 1, 32, &model));
    EXPECT_FALSE(kh_add_registers(base, 0, &model));
    ASSERT_TRUE(kh_add_registers(base, 32, &model));
    EXPECT_FALSE(kh_add_registers(base, 32, &model));  // overlaps
    PHYSICAL_ADDRESS a;
    // The mapping begins 16 bytes into the region, so offset 2 in it is base + 18: the model gets
    // the full physical address, not an offset.
    a.QuadPart = static_cast<LONGLONG>(base + 16);
    auto *regs = static_cast<PUCHAR>(MmMapIoSpace(a, 16, MmNonCached));
    ASSERT_NE(regs, nullptr);
    EXPECT_EQ(READ_REGISTER_USHORT(reinterpret_cast<PUSHORT>(regs + 2)), 0x5A);
    EXPECT_EQ(seen.physical, base + 18);
    EXPECT_EQ(seen.bits, 16);
    WRITE_REGISTER_ULONG(reinterpret_cast<PULONG>(regs + 4), 0xCAFE);
    EXPECT_EQ(seen.physical, base + 20);
    EXPECT_EQ(seen.written, 0xCAFEu);

    static const char16_t name[] = u"\\Device\\PhysicalMemory";
    UNICODE_STRING u;
    RtlInitUnicodeString(&u, reinterpret_cast<const WCHAR *>(name));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &u, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE section = nullptr;
    ASSERT_EQ(ZwOpenSection(&section, SECTION_ALL_ACCESS, &attributes), STATUS_SUCCESS);
    PVOID view = nullptr;
    PHYSICAL_ADDRESS offset;
    offset.QuadPart = static_cast<LONGLONG>(base);
    SIZE_T size = 32;
    // Opening the section works; the refusal comes when the range asked for is a register region.
    EXPECT_EQ(ZwMapViewOfSection(section, NtCurrentProcess(), &view, 0, size, &offset, &size, ViewShare, 0, 4),
              STATUS_INVALID_PARAMETER);
    ZwClose(section);

    ASSERT_TRUE(kh_remove_memory(base));
    // Cleared so that a call into the model would show: both accesses below leave it at 0.
    seen.physical = 0;
    EXPECT_EQ(READ_REGISTER_UCHAR(regs), 0xFF);
    WRITE_REGISTER_UCHAR(regs, 1);
    EXPECT_EQ(seen.physical, 0u);
    MmUnmapIoSpace(regs, 16);
}

TEST_F(Memory, AViewBelongsToTheCallersProcessAndAnyOfItsHandlesReachesIt) {
    kh_file *f = open("ktest000");
    kh_file *g = open("ktest001");  // of this process too
    kh_file *x = open("ktest002");  // of another process
    // Chosen only to differ from this process's id; nothing in the test starts such a process.
    const uint32_t other = static_cast<uint32_t>(getpid()) + 1;
    ASSERT_EQ(kh_set_process(x, other), STATUS_SUCCESS);
    EXPECT_EQ(kh_set_process(nullptr, other), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(kh_set_process(x, 0), STATUS_INVALID_PARAMETER);
    // The drivers' current process: the handle's during its requests, the
    // host's own elsewhere.
    ULONG pid = 0;
    ASSERT_EQ(ioctl_ulong(f, IOCTL_KTEST_PROCESS, 0, &pid), STATUS_SUCCESS);
    EXPECT_EQ(pid, static_cast<ULONG>(getpid()));
    ASSERT_EQ(ioctl_ulong(x, IOCTL_KTEST_PROCESS, 0, &pid), STATUS_SUCCESS);
    EXPECT_EQ(pid, other);
    // Back to the host's own id, although the request just before ran as the other process.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(PsGetCurrentProcessId()), static_cast<uintptr_t>(getpid()));

    ktest_map m{0xC2010, 0x20};
    ULONG id = 0;
    ULONG_PTR n = 0;
    ASSERT_EQ(kh_ioctl(f, IOCTL_KTEST_MAP, &m, sizeof m, &id, sizeof id, &n, nullptr), STATUS_SUCCESS);
    ASSERT_NE(id, 0u);
    int vfd = -1;
    uint64_t offset = 0, length = 0;
    ASSERT_TRUE(kh_view(f, id, &vfd, &offset, &length));
    // 0xC2010 rounds down to the page at 0xC2000, which is file offset 0x12000. The 0x20 bytes
    // asked for fit in that page, so the length is 0x1000.
    EXPECT_EQ(offset, 0x12000u);  // page-aligned within the memory file
    EXPECT_EQ(length, 0x1000u);
    EXPECT_TRUE(kh_view(g, id, nullptr, nullptr, nullptr));   // another handle of the process
    EXPECT_FALSE(kh_view(x, id, nullptr, nullptr, nullptr));  // another process's handle
    EXPECT_FALSE(kh_view(f, id + 1, nullptr, nullptr, nullptr));
    // A byte written through the accessor shows in the caller's mapping.
    void *mine = mmap(nullptr, length, PROT_READ, MAP_SHARED, vfd, static_cast<off_t>(offset));
    ASSERT_NE(mine, MAP_FAILED);
    PHYSICAL_ADDRESS a;
    a.QuadPart = 0xC2010;
    auto *regs = static_cast<PUCHAR>(MmMapIoSpace(a, 0x10, MmNonCached));
    WRITE_REGISTER_UCHAR(regs, 0x42);
    // The mapping starts at 0xC2000, so 0xC2010 is index 0x10 in it.
    EXPECT_EQ(static_cast<unsigned char *>(mine)[0x10], 0x42);
    munmap(mine, length);
    // The physical address behind a mapping MmMapIoSpace gave, and of
    // nothing else.
    EXPECT_EQ(MmGetPhysicalAddress(regs + 0xF).QuadPart, 0xC201F);
    // The mapping has 0x10 bytes, so offset 0xF is the last with an address. 0 stands for no
    // mapping: one past the end, a local variable, and regs itself once unmapped.
    EXPECT_EQ(MmGetPhysicalAddress(regs + 0x10).QuadPart, 0);
    EXPECT_EQ(MmGetPhysicalAddress(&a).QuadPart, 0);
    MmUnmapIoSpace(regs, 0x10);
    EXPECT_EQ(MmGetPhysicalAddress(regs).QuadPart, 0);
    // Unmapping: in the view's process only, through any of its handles.
    EXPECT_EQ(ioctl_ulong(x, IOCTL_KTEST_UNMAP, id), STATUS_INVALID_PARAMETER);
    // The refused call by x left the view in place; once g has unmapped it, the id is dead for f
    // as well.
    EXPECT_EQ(ioctl_ulong(g, IOCTL_KTEST_UNMAP, id), STATUS_SUCCESS);
    EXPECT_FALSE(kh_view(f, id, nullptr, nullptr, nullptr));
    EXPECT_EQ(ioctl_ulong(f, IOCTL_KTEST_UNMAP, id), STATUS_INVALID_PARAMETER);
    // Memory the PC has not.
    ktest_map outside{0xE0000, 0x10};
    EXPECT_EQ(kh_ioctl(f, IOCTL_KTEST_MAP, &outside, sizeof outside, &id, sizeof id, &n, nullptr),
              STATUS_INVALID_PARAMETER);

    // A view outlives the handle that made it while its process has
    // another, and goes with the process's last.
    ASSERT_EQ(kh_ioctl(f, IOCTL_KTEST_MAP, &m, sizeof m, &id, sizeof id, &n, nullptr), STATUS_SUCCESS);
    ULONG xid = 0;
    ASSERT_EQ(kh_ioctl(x, IOCTL_KTEST_MAP, &m, sizeof m, &xid, sizeof xid, &n, nullptr), STATUS_SUCCESS);
    EXPECT_NE(xid, id);
    kh_close(f);
    EXPECT_TRUE(kh_view(g, id, nullptr, nullptr, nullptr));
    kh_close(g);
    // The same process id returns, but its earlier view does not.
    g = open("ktest001");  // this process again, after its last handle closed
    EXPECT_FALSE(kh_view(g, id, nullptr, nullptr, nullptr));
    EXPECT_TRUE(kh_view(x, xid, nullptr, nullptr, nullptr));  // the other process's is its own
    // Moving the other process's last handle away ends its views too.
    ASSERT_EQ(kh_set_process(x, static_cast<uint32_t>(getpid())), STATUS_SUCCESS);
    EXPECT_FALSE(kh_view(x, xid, nullptr, nullptr, nullptr));
    kh_close(g);
    kh_close(x);
}

TEST_F(Memory, OutsideARequestAViewIsOneOfTheHostsOwnProcess) {
    static const char16_t name[] = u"\\Device\\PhysicalMemory";
    UNICODE_STRING u;
    RtlInitUnicodeString(&u, reinterpret_cast<const WCHAR *>(name));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &u, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE section = nullptr;
    ASSERT_EQ(ZwOpenSection(&section, SECTION_ALL_ACCESS, &attributes), STATUS_SUCCESS);
    PVOID base = nullptr;
    PHYSICAL_ADDRESS offset;
    offset.QuadPart = 0xC1000;
    SIZE_T size = 0x1000;
    ASSERT_EQ(ZwMapViewOfSection(section, NtCurrentProcess(), &base, 0, size, &offset, &size, ViewShare, 0, 4),
              STATUS_SUCCESS);
    // The view does not need the section handle any more.
    ZwClose(section);
    const auto id = reinterpret_cast<uintptr_t>(base);
    ASSERT_NE(id, 0u);
    ASSERT_LE(id, 0xFFFFFFFFu);  // an id, not an address
    // Both handles are opened after the view was made, so only their process decides which of them
    // sees it.
    kh_file *f = open("ktest000");
    kh_file *x = open("ktest001");
    ASSERT_EQ(kh_set_process(x, static_cast<uint32_t>(getpid()) + 1), STATUS_SUCCESS);
    EXPECT_TRUE(kh_view(f, static_cast<ULONG>(id), nullptr, nullptr, nullptr));
    EXPECT_FALSE(kh_view(x, static_cast<ULONG>(id), nullptr, nullptr, nullptr));
    EXPECT_EQ(ZwUnmapViewOfSection(NtCurrentProcess(), base), STATUS_SUCCESS);
    EXPECT_FALSE(kh_view(f, static_cast<ULONG>(id), nullptr, nullptr, nullptr));
    EXPECT_EQ(ZwUnmapViewOfSection(NtCurrentProcess(), base), STATUS_INVALID_PARAMETER);
    kh_close(f);
    kh_close(x);
}
