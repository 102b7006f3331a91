// The resource map and the injected faults.
#include <cstring>

#include "pc_fixture.h"

using namespace pctest;

namespace {

// Answers 0 so that a read which reaches this model differs from the 0xFF of an unclaimed port.
uint32_t no_read(void *, uint32_t, int) { return 0; }
void no_write(void *, uint32_t, int, uint32_t) {}
const kdsim_pc_port_ops quiet{nullptr, no_read, no_write};

// Walks the indexes from 0 until the map refuses one, then checks that the map's own count agrees
// with what the walk found.
std::vector<kdsim_pc_resource> entries(kdsim_pc *pc) {
    std::vector<kdsim_pc_resource> out;
    kdsim_pc_resource r;
    for (int i = 0; kdsim_pc_resource_at(pc, i, &r) == KDSIM_PC_OK; ++i) out.push_back(r);
    EXPECT_EQ(out.size(), static_cast<size_t>(kdsim_pc_resource_count(pc)));
    return out;
}

}  // namespace

TEST_F(Pc, TheResourceMapHoldsThePcsOwnAndRefusesAClaimOverlappingAReservation) {
    auto bare = entries(pc);
    // Stops the test here if the size differs, since the checks below index four elements and also
    // pin their order.
    ASSERT_EQ(bare.size(), 4u);
    EXPECT_EQ(bare[0].kind, KDSIM_PC_PORTS);
    EXPECT_EQ(bare[0].first, 0xCF8u);
    EXPECT_EQ(bare[0].last, 0xCFFu);
    EXPECT_EQ(bare[1].kind, KDSIM_PC_LINE);
    EXPECT_STREQ(bare[1].owner, "system timer");
    EXPECT_EQ(bare[2].first, 2u);
    EXPECT_EQ(bare[3].kind, KDSIM_PC_MEMORY);
    EXPECT_EQ(bare[3].first, 0xF0000u);

    ASSERT_EQ(kdsim_pc_reserve(pc, KDSIM_PC_PORTS, 0x3F8, 0x3FF, "serial port"), KDSIM_PC_OK);
    ASSERT_EQ(kdsim_pc_reserve(pc, KDSIM_PC_LINE, 4, 4, "serial port"), KDSIM_PC_OK);
    ASSERT_EQ(kdsim_pc_reserve(pc, KDSIM_PC_MEMORY, 0xC0000, 0xC7FFF, "video"), KDSIM_PC_OK);
    kdsim_pc_line *line = nullptr;
    // 0x3FC-0x403 overlaps the reservation only in its lower half. Port 0x400 is free, and a claim
    // made in part would read 0 there.
    EXPECT_EQ(kdsim_pc_claim_ports(pc, "card", 0x3FC, 8, &quiet), KDSIM_PC_CONFLICT);
    EXPECT_EQ(READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x400)), 0xFF);  // nothing half-claimed
    EXPECT_EQ(kdsim_pc_claim_ports(pc, "card", 0xCF0, 0x10, &quiet), KDSIM_PC_CONFLICT);
    EXPECT_EQ(kdsim_pc_claim_line(pc, "card", 4, KDSIM_PC_ISA, &line), KDSIM_PC_CONFLICT);
    // Sharing needs PCI claims on both sides, so even a PCI claim is refused on the system timer's
    // line.
    EXPECT_EQ(kdsim_pc_claim_line(pc, "card", 0, KDSIM_PC_PCI, &line), KDSIM_PC_CONFLICT);
    EXPECT_EQ(kdsim_pc_claim_isa_memory(pc, "card", 0xC7000, 0x2000), KDSIM_PC_CONFLICT);
    // Both ends of a range are inclusive: 0x3F0-0x3F8 meets the serial port in the single port
    // 0x3F8.
    EXPECT_EQ(kdsim_pc_reserve(pc, KDSIM_PC_PORTS, 0x3F0, 0x3F8, "floppy"), KDSIM_PC_CONFLICT);
    // PCI claims share a line; nothing else does.
    kdsim_pc_line *p1 = nullptr, *p2 = nullptr;
    ASSERT_EQ(kdsim_pc_claim_line(pc, "card 1", 11, KDSIM_PC_PCI, &p1), KDSIM_PC_OK);
    ASSERT_EQ(kdsim_pc_claim_line(pc, "card 2", 11, KDSIM_PC_PCI, &p2), KDSIM_PC_OK);
    EXPECT_EQ(kdsim_pc_claim_line(pc, "card 3", 11, KDSIM_PC_ISA, &line), KDSIM_PC_CONFLICT);
    EXPECT_EQ(kdsim_pc_reserve(pc, KDSIM_PC_LINE, 11, 11, "late"), KDSIM_PC_CONFLICT);
    kdsim_pc_resource r;
    // A lookup needs only an overlap, not an exact range: 0x3F8 alone finds the entry for
    // 0x3F8-0x3FF.
    ASSERT_EQ(kdsim_pc_resource_find(pc, KDSIM_PC_PORTS, 0x3F0, 0x3F8, &r), KDSIM_PC_OK);
    EXPECT_STREQ(r.owner, "serial port");
    EXPECT_EQ(r.reserved, 1);
    ASSERT_EQ(kdsim_pc_resource_find(pc, KDSIM_PC_LINE, 11, 11, &r), KDSIM_PC_OK);
    EXPECT_EQ(r.shared, 1);
    // A null result pointer is allowed when only the presence of an entry matters.
    EXPECT_EQ(kdsim_pc_resource_find(pc, KDSIM_PC_LINE, 3, 3, nullptr), KDSIM_PC_NOT_FOUND);
    // Bad arguments.
    struct Bad {
        int kind;
        uint64_t first, last;
        const char *owner;
    } bad[] = {{KDSIM_PC_PORTS, 0xFFFF, 0x10000, "x"}, {KDSIM_PC_LINE, 16, 16, "x"}, {KDSIM_PC_LINE, 3, 4, "x"},
               {KDSIM_PC_MEMORY, 2, 1, "x"},          {9, 1, 1, "x"},              {KDSIM_PC_LINE, 3, 3, ""},
               {KDSIM_PC_LINE, 3, 3, nullptr},
               {KDSIM_PC_LINE, 3, 3, "an owner text of more than sixty-three characters is refused, not cut"}};
    for (const Bad &b : bad) EXPECT_EQ(kdsim_pc_reserve(pc, b.kind, b.first, b.last, b.owner), KDSIM_PC_INVALID);
    // Releasing an owner frees all it held, reservations among them.
    EXPECT_EQ(kdsim_pc_release_owner(pc, "serial port"), KDSIM_PC_OK);
    // The same claim was refused above while the serial port held 0x3F8-0x3FF.
    EXPECT_EQ(kdsim_pc_claim_ports(pc, "card", 0x3FC, 8, &quiet), KDSIM_PC_OK);
    EXPECT_EQ(kdsim_pc_release_owner(pc, "card 1"), KDSIM_PC_OK);
    EXPECT_EQ(kdsim_pc_release_owner(pc, "card 1"), KDSIM_PC_NOT_FOUND);
    EXPECT_EQ(kdsim_pc_release_owner(pc, "PC"), KDSIM_PC_INVALID);
    kdsim_pc_release_line(p2);
    EXPECT_EQ(kdsim_pc_resource_find(pc, KDSIM_PC_LINE, 11, 11, nullptr), KDSIM_PC_NOT_FOUND);
    kdsim_pc *second = nullptr;
    // One PC exists at a time, and the refused build leaves the current one in place.
    EXPECT_EQ(kdsim_pc_build(&second), KDSIM_PC_EXISTS);
    EXPECT_EQ(kdsim_pc_current(), pc);
}

TEST_F(Pc, InjectedFaultsFailTheNextCallsOfTheirKindOnly) {
    // The card's ports at 0x300 and the memory at 0xD0000 are what the checks below translate,
    // connect and map; without them they would fail with no fault injected.
    TestCard card(pc, "card", KDSIM_PC_ISA, 0x300, 5);
    ASSERT_EQ(card.claim(), KDSIM_PC_OK);
    ASSERT_EQ(kdsim_pc_claim_isa_memory(pc, "card", 0xD0000, 0x1000), KDSIM_PC_OK);
    // This check and those after it return true when their call works and undo what they took, so
    // the loop can run them again and again.
    auto translate = [] {
        PHYSICAL_ADDRESS a, t;
        a.QuadPart = 0x300;
        ULONG space = 1;
        return HalTranslateBusAddress(Isa, 0, a, &space, &t) == TRUE;
    };
    auto map = [] {
        PHYSICAL_ADDRESS a;
        a.QuadPart = 0xD0000;
        void *p = MmMapIoSpace(a, 0x100, MmNonCached);
        if (p) MmUnmapIoSpace(p, 0x100);
        return p != nullptr;
    };
    // Disconnects only after a successful connect, as a failed one leaves nothing to undo.
    auto connects = [&] {
        Connection c;
        NTSTATUS s = connect(c, card);
        if (NT_SUCCESS(s)) disconnect(c);
        return NT_SUCCESS(s);
    };
    auto pool = [] {
        void *p = ExAllocatePoolWithTag(NonPagedPool, 16, 0x74736574);
        ExFreePool(p);
        return p != nullptr;
    };
    struct Case {
        int fault;
        std::function<bool()> works;
    } cases[] = {{KDSIM_PC_FAIL_TRANSLATION, translate},
                 {KDSIM_PC_FAIL_MAPPING, map},
                 {KDSIM_PC_FAIL_CONNECT, connects},
                 {KDSIM_PC_FAIL_POOL, pool}};
    for (const Case &c : cases) {
        EXPECT_TRUE(c.works()) << c.fault;
        // Arms two failures. The other kinds run first and must neither fail nor use up the count;
        // then the armed kind fails exactly twice and works on the third call.
        ASSERT_EQ(kdsim_pc_fail(pc, c.fault, 2), KDSIM_PC_OK);
        for (const Case &other : cases) {
            if (other.fault != c.fault) {
                EXPECT_TRUE(other.works()) << c.fault << " " << other.fault;
            }
        }
        EXPECT_FALSE(c.works()) << c.fault;
        EXPECT_FALSE(c.works()) << c.fault;
        EXPECT_TRUE(c.works()) << c.fault;
    }
    Connection c;
    ASSERT_EQ(kdsim_pc_fail(pc, KDSIM_PC_FAIL_CONNECT, 1), KDSIM_PC_OK);
    // The loop only sees success or failure, so the status a driver gets from a failed connect is
    // checked here.
    EXPECT_EQ(connect(c, card), STATUS_INSUFFICIENT_RESOURCES);
    // Refused are a kind of 0, a negative count and a null PC.
    EXPECT_EQ(kdsim_pc_fail(pc, 0, 1), KDSIM_PC_INVALID);
    EXPECT_EQ(kdsim_pc_fail(pc, KDSIM_PC_FAIL_POOL, -1), KDSIM_PC_INVALID);
    EXPECT_EQ(kdsim_pc_fail(nullptr, KDSIM_PC_FAIL_POOL, 1), KDSIM_PC_INVALID);
}
