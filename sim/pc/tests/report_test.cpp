// What drivers report to the resource map through the kernel host's
// IoReportResourceUsage: held as their reservations, refused on a
// conflict, shared on a shared line, given back by an empty list, a
// deleted device and an unload.
#include <cstring>
#include <vector>

#include "pc_fixture.h"

using pctest::Pc;

namespace {

PDRIVER_OBJECT drivers[2];

NTSTATUS first_entry(PDRIVER_OBJECT d, PUNICODE_STRING) {
    drivers[0] = d;
    d->DriverUnload = [](PDRIVER_OBJECT) {};
    return STATUS_SUCCESS;
}
NTSTATUS second_entry(PDRIVER_OBJECT d, PUNICODE_STRING) {
    drivers[1] = d;
    static const char16_t name[] = u"\\Device\\Rep0";
    UNICODE_STRING u;
    RtlInitUnicodeString(&u, reinterpret_cast<const WCHAR *>(name));
    PDEVICE_OBJECT device = nullptr;
    return IoCreateDevice(d, 0, &u, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
}

struct Res {
    UCHAR type, share;
    uint64_t start;
    ULONG length;  // the line for an interrupt
};

// A list of one ISA bus-0 descriptor with the resources.
std::vector<unsigned char> list(const std::vector<Res> &res, ULONG interface_type = Isa) {
    const size_t head = offsetof(CM_RESOURCE_LIST, List) +
                        offsetof(CM_FULL_RESOURCE_DESCRIPTOR, PartialResourceList.PartialDescriptors);
    std::vector<unsigned char> bytes(head + res.size() * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR));
    CM_RESOURCE_LIST l{};
    l.Count = 1;
    l.List[0].InterfaceType = interface_type;
    l.List[0].PartialResourceList.Count = static_cast<ULONG>(res.size());
    std::memcpy(bytes.data(), &l, head);
    for (size_t i = 0; i < res.size(); ++i) {
        CM_PARTIAL_RESOURCE_DESCRIPTOR d{};
        d.Type = res[i].type;
        d.ShareDisposition = res[i].share;
        if (d.Type == CmResourceTypeInterrupt) {
            d.u.Interrupt.Level = d.u.Interrupt.Vector = res[i].length;
        } else {
            d.u.Port.Start.QuadPart = static_cast<LONGLONG>(res[i].start);
            d.u.Port.Length = res[i].length;
        }
        std::memcpy(bytes.data() + head + i * sizeof d, &d, sizeof d);
    }
    return bytes;
}

NTSTATUS report(PDRIVER_OBJECT d, std::vector<unsigned char> l, BOOLEAN *conflict, BOOLEAN override_ = FALSE,
                ULONG size = 0) {
    return IoReportResourceUsage(nullptr, d, reinterpret_cast<PCM_RESOURCE_LIST>(l.data()),
                                 size ? size : static_cast<ULONG>(l.size()), nullptr, nullptr, 0, override_,
                                 conflict);
}

bool held_by(kdsim_pc *pc, int kind, uint64_t first, const char *owner) {
    kdsim_pc_resource r;
    return kdsim_pc_resource_find(pc, kind, first, first, &r) == KDSIM_PC_OK && std::strcmp(r.owner, owner) == 0;
}

constexpr UCHAR kExclusive = CmResourceShareDriverExclusive, kShared = CmResourceShareShared;

}  // namespace

TEST_F(Pc, DriversReportTheirResourcesToTheMap) {
    ASSERT_EQ(kh_load_driver_entry("rep1", first_entry), STATUS_SUCCESS);
    ASSERT_EQ(kh_load_driver_entry("rep2", second_entry), STATUS_SUCCESS);
    BOOLEAN conflict = TRUE;
    ASSERT_EQ(report(drivers[0],
                     list({{CmResourceTypeInterrupt, kExclusive, 0, 9}, {CmResourceTypePort, kExclusive, 0x300, 8}}),
                     &conflict),
              STATUS_SUCCESS);
    EXPECT_FALSE(conflict);
    EXPECT_TRUE(held_by(pc, KDSIM_PC_LINE, 9, "\\Driver\\rep1"));
    EXPECT_TRUE(held_by(pc, KDSIM_PC_PORTS, 0x307, "\\Driver\\rep1"));
    // A model's claim there is refused now.
    kdsim_pc_line *line = nullptr;
    EXPECT_EQ(kdsim_pc_claim_line(pc, "card", 9, KDSIM_PC_ISA, &line), KDSIM_PC_CONFLICT);

    // Another driver's list that meets it holds nothing of it...
    ASSERT_EQ(report(drivers[1],
                     list({{CmResourceTypePort, kExclusive, 0x310, 4}, {CmResourceTypeInterrupt, kExclusive, 0, 9}}),
                     &conflict),
              STATUS_SUCCESS);
    EXPECT_TRUE(conflict);
    EXPECT_EQ(kdsim_pc_resource_find(pc, KDSIM_PC_PORTS, 0x310, 0x313, nullptr), KDSIM_PC_NOT_FOUND);
    // ... unless it overrides: what conflicts is left out.
    ASSERT_EQ(report(drivers[1],
                     list({{CmResourceTypePort, kExclusive, 0x310, 4}, {CmResourceTypeInterrupt, kExclusive, 0, 9}}),
                     &conflict, TRUE),
              STATUS_SUCCESS);
    EXPECT_TRUE(conflict);
    EXPECT_TRUE(held_by(pc, KDSIM_PC_PORTS, 0x310, "\\Driver\\rep2"));
    EXPECT_TRUE(held_by(pc, KDSIM_PC_LINE, 9, "\\Driver\\rep1"));

    // A shared line shares with a PCI card's claim; an exclusive one does not.
    kdsim_pc_line *pci = nullptr;
    ASSERT_EQ(kdsim_pc_claim_line(pc, "pci card", 11, KDSIM_PC_PCI, &pci), KDSIM_PC_OK);
    ASSERT_EQ(report(drivers[0], list({{CmResourceTypeInterrupt, kExclusive, 0, 11}}), &conflict), STATUS_SUCCESS);
    EXPECT_TRUE(conflict);
    EXPECT_EQ(kdsim_pc_resource_find(pc, KDSIM_PC_LINE, 9, 9, nullptr), KDSIM_PC_NOT_FOUND);  // replaced, then refused
    ASSERT_EQ(report(drivers[0], list({{CmResourceTypeInterrupt, kShared, 0, 11}}, PCIBus), &conflict),
              STATUS_SUCCESS);
    EXPECT_FALSE(conflict);

    // Lists that are wrong change nothing.
    const int entries = kdsim_pc_resource_count(pc);
    EXPECT_EQ(report(drivers[0], list({{9, kExclusive, 0, 1}}), &conflict), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(report(drivers[0], list({{CmResourceTypePort, kExclusive, 0x300, 0}}), &conflict),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(report(drivers[0], list({{CmResourceTypePort, kExclusive, 0x300, 4}}), &conflict, FALSE, 20),
              STATUS_INVALID_PARAMETER);  // shorter than its counts
    EXPECT_EQ(report(drivers[0], list({{CmResourceTypePort, kExclusive, 0x300, 4}}, 9), &conflict),
              STATUS_INVALID_PARAMETER);  // no such bus
    EXPECT_EQ(report(drivers[0], list({}), nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(kdsim_pc_resource_count(pc), entries);

    // The device's own list goes with the device; the driver's with its
    // unload, and an empty list gives it back at once.
    BOOLEAN c2 = TRUE;
    std::vector<unsigned char> dl = list({{CmResourceTypeMemory, kExclusive, 0xD0000, 0x1000}});
    ASSERT_EQ(IoReportResourceUsage(nullptr, drivers[1], nullptr, 0, drivers[1]->DeviceObject,
                                    reinterpret_cast<PCM_RESOURCE_LIST>(dl.data()), static_cast<ULONG>(dl.size()),
                                    FALSE, &c2),
              STATUS_SUCCESS);
    EXPECT_FALSE(c2);
    EXPECT_TRUE(held_by(pc, KDSIM_PC_MEMORY, 0xD0000, "\\device\\rep0"));
    IoDeleteDevice(drivers[1]->DeviceObject);
    EXPECT_EQ(kdsim_pc_resource_find(pc, KDSIM_PC_MEMORY, 0xD0000, 0xD0FFF, nullptr), KDSIM_PC_NOT_FOUND);
    ASSERT_EQ(report(drivers[1], list({}), &conflict), STATUS_SUCCESS);
    EXPECT_EQ(kdsim_pc_resource_find(pc, KDSIM_PC_PORTS, 0x310, 0x313, nullptr), KDSIM_PC_NOT_FOUND);
    ASSERT_EQ(kh_unload_driver("rep1"), STATUS_SUCCESS);
    kdsim_pc_release_line(pci);
    EXPECT_EQ(kdsim_pc_resource_find(pc, KDSIM_PC_LINE, 11, 11, nullptr), KDSIM_PC_NOT_FOUND);
}
