// The architecture driver and the EISA/ISA bus of an ISA build.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "arch_fixture.h"
#include "ierrno.h"

using namespace archtest;

namespace {
// Compares whole lines, so a partial text does not count.
bool has(const std::vector<std::string> &lines, const std::string &line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}
}  // namespace

TEST_F(Arch, TheBusClaimsOneEntryPerSlotAndSetsItsCardsUp) {
    // Two entries ask for slot 3. The bus claims a slot for the first fitting table entry, so
    // "first" wins and "second" is never created.
    ASSERT_EQ(load({{"kdib7", 7, 0, 0}, {"first", 8, 3, 0}, {"second", 9, 3, 0}, {"far", 10, 20, 0}}),
              STATUS_SUCCESS);
    // Subkeys are read by name: far (20), first (3), kdib7 (0), second (3).
    ASSERT_NE(card_of(7), nullptr);
    EXPECT_EQ(card_of(7)->location, 0);
    ASSERT_NE(card_of(8), nullptr);
    EXPECT_EQ(card_of(8)->location, 3);
    EXPECT_EQ(card_of(9), nullptr);   // the slot was taken
    // Location 20 lies outside slots 0 to 15, so no claim can match it.
    EXPECT_EQ(card_of(10), nullptr);  // no slot 20
    auto lines = kernel_lines();
    EXPECT_TRUE(has(lines, "isagpib: Initialized, slot = 0, symbolic name = kdib7"));
    EXPECT_TRUE(has(lines, "isagpib: Initialized, slot = 3, symbolic name = first"));
    EXPECT_EQ(lines.size(), 2u);  // nothing about the other two
    EXPECT_EQ(kselect("7", -1, 0, 0), card_of(7));
    EXPECT_EQ(kselect("9", -1, 0, 0), nullptr);
}

TEST_F(Arch, ACardWhoseSetUpFailsIsDestroyedWithALineAndCannotBeOpened) {
    // Logical unit 55 makes the probe's setup answer 5, the number whose text shows up in the line
    // below. The failure must not keep kdib7 in slot 0 from being set up.
    ASSERT_EQ(load({{"broken", 55, 3, 0}, {"kdib7", 7, 0, 0}}), STATUS_SUCCESS);
    EXPECT_EQ(card_of(55), nullptr);
    // Only the failed card is gone at this point; kdib7 lives on until the shell is shut down.
    EXPECT_EQ(destroyed, std::vector<int>{55});
    EXPECT_EQ(kselect("55", -1, 0, 0), nullptr);
    auto lines = kernel_lines();
    EXPECT_TRUE(has(lines, "ISA card in slot #3 NOT INSTALLED (Invalid parameter)"));
    EXPECT_TRUE(has(lines, "isagpib: Initialized, slot = 0, symbolic name = kdib7"));
}

TEST_F(Arch, BusesAndTheArchitectureMapTheirOwnSpaces) {
    ASSERT_EQ(load({}), STATUS_SUCCESS);
    nt *a = arch();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getbus(6, 0), nullptr);  // an ISA build has no PCI bus
    bus *isa = a->getbus(2, 0);
    ASSERT_NE(isa, nullptr);
    EXPECT_EQ(a->getbus(1, 0), isa);
    EXPECT_EQ(a->getbus(2, 1), nullptr);
    // The memory file stands behind physical addresses 0xD0000 to 0xDFFFF, so separate mappings of
    // that range reach the same bytes.
    int fd = memfd_create("isa", 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0x10000), 0);
    ASSERT_TRUE(kh_add_memory(0xD0000, 0x10000, fd, 0));
    session s;
    void *p = nullptr;
    // The architecture driver knows 0x300, but the ISA bus does not pass it on and refuses before
    // asking its parent.
    EXPECT_EQ(isa->bmap(s, p, 0x300, 0xD0000, 0x1000, isa, 0), I_ERR_BADMAP);  // not a bus's space
    ASSERT_EQ(a->bmap(s, p, 0x300, 0xD0000, 0x1000, a, 0), 0);
    ASSERT_NE(p, nullptr);
    // Written through the architecture's mapping and read back below through the bus's, which
    // shows that both reach the same memory although the first is already unmapped.
    WRITE_REGISTER_UCHAR(static_cast<PUCHAR>(p) + 5, 0x5A);
    EXPECT_EQ(a->bunmap(s, p, 0x300, 0xD0000, 0x1000, a), 0);
    void *q = nullptr;
    ASSERT_EQ(isa->bmap(s, q, 0x200, 0xD0000, 0x1000, isa, 0), 0);  // passed on
    EXPECT_EQ(READ_REGISTER_UCHAR(static_cast<PUCHAR>(q) + 5), 0x5A);
    EXPECT_EQ(isa->bunmap(s, q, 0x200, 0xD0000, 0x1000, isa), 0);
    // Ports come back as the translated port number.
    add_ports(0x2E0, 8);
    void *port = nullptr;
    // An I/O space: the pointer holds the port number itself, so there is no mapping to release
    // afterwards.
    ASSERT_EQ(isa->bmap(s, port, 0x3000000, 0x2E0, 8, isa, 0), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(port), 0x2E0u);
    // Unknown spaces: 3 at the architecture, 19 at the bus.
    EXPECT_EQ(a->bmap(s, p, 0x777, 0, 1, a, 0), I_ERR_BADADDR);
    EXPECT_EQ(a->bunmap(s, p, 0x777, 0, 1, a), I_ERR_BADADDR);
    // 0xA00 is a PCI memory space, which the architecture driver would accept but the ISA bus does
    // not pass on.
    EXPECT_EQ(isa->bunmap(s, p, 0xA00, 0, 1, isa), I_ERR_BADMAP);
    EXPECT_EQ(a->bdocmd(s, 1, 0, nullptr), I_ERR_NOTSUPP);
    ::close(fd);
}

TEST_F(Arch, ACardInterruptReachesItsNotifyAndAWrongBusTypeIsRefused) {
    ASSERT_EQ(load({{"kdib7", 7, 0, 5}}), STATUS_SUCCESS);
    ProbeCard *c = card_of(7);
    ASSERT_NE(c, nullptr);
    kh_raise_interrupt(5);
    // The wait is bounded, so a lost interrupt fails the check below instead of hanging the test,
    // and the handler need not have run when the raise returns.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (c->notified == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_EQ(c->notified, 1);
    // Asked of the architecture driver directly, because the bus would replace the wrong type 9
    // with its own.
    EXPECT_EQ(arch()->notify_install(c, 6, 0, 0, 0, 9, c), I_ERR_BADADDR);
    auto lines = kernel_lines();
    EXPECT_TRUE(has(lines, "Wrong bustype in notify_install, type = 0x9"));
    // Without a context there is no card to notify, so the interrupt is not claimed.
    EXPECT_FALSE(pil_eisa_isr(nullptr, nullptr));
}
