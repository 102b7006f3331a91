/*
 * Drives interrupts from a simulated card to a test's counters and back. fire() queues events and
 * signals the line; the connected service routine reads the card's status port, which takes one
 * event off, and records the call in its Connection; wait_until() wakes on that record. A card has
 * to be claimed before it fires, since the claim fills in its line handle. The counters and the
 * card's event count have separate locks.
 */
#include "pc_fixture.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "winhost/logs.h"
#include "winhost/profile.h"

namespace pctest {

namespace {

// Held while a service routine updates its Connection and while wait_until() evaluates its
// condition, so a condition sees calls, notifies and asserting from the same call.
std::mutex isr_mutex;
std::condition_variable isr_cond;

// The status read comes first because it may let go of the line; the state sampled next then shows
// who still asserts it. A lone PCI card with two events records 1, then 0. A call that finds no
// event returns FALSE, as happens on a shared line when the other card interrupted.
BOOLEAN service(PKINTERRUPT, PVOID context) {
    auto *c = static_cast<Connection *>(context);
    UCHAR status = READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(uintptr_t{c->card->port}));
    kdsim_pc_line_state s{};
    kdsim_pc_get_line_state(kdsim_pc_current(), c->card->line, &s);
    std::lock_guard lock(isr_mutex);
    ++c->calls;
    if (status) ++c->notifies;
    c->asserting.push_back(s.asserting);
    isr_cond.notify_all();
    return status ? TRUE : FALSE;
}

// The status is returned as a constant because the IRP may not be touched once it is completed.
NTSTATUS complete(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

}  // namespace

std::atomic<int> TestCard::destroyed{0};

TestCard::TestCard(kdsim_pc *pc, const std::string &o, int b, uint32_t p, unsigned l)
    : owner(o), bus(b), port(p), line(l), pc_(pc) {
    header[0] = 0x34;  // vendor 0x1234, device 0x5678
    header[1] = 0x12;
    header[2] = 0x78;
    header[3] = 0x56;
    header[0x3C] = static_cast<unsigned char>(line);  // interrupt line
}

// Releases by owner name, which also clears up after a claim() that failed halfway. The PC must
// still exist at this point.
TestCard::~TestCard() { kdsim_pc_release_owner(pc_, owner.c_str()); }

// Stops at the first failure and leaves earlier claims in place for the destructor. The PCI
// position is ignored for an ISA card.
int TestCard::claim(uint32_t pciBus, uint32_t pciDevice) {
    const kdsim_pc_port_ops ops{this, read, write};
    if (int r = kdsim_pc_claim_ports(pc_, owner.c_str(), port, 4, &ops)) return r;
    if (int r = kdsim_pc_claim_line(pc_, owner.c_str(), line, bus, &irq_)) return r;
    return bus == KDSIM_PC_PCI ? kdsim_pc_claim_pci(pc_, owner.c_str(), pciBus, pciDevice, header, nullptr)
                               : KDSIM_PC_OK;
}

// The events are counted before the line is signalled, so a routine that runs at once finds them.
// For three events an ISA card pulses three times; a PCI card raises its level once and read()
// lowers it.
void TestCard::fire(unsigned n) {
    {
        std::lock_guard lock(mutex_);
        events_ += n;
    }
    if (bus == KDSIM_PC_ISA) {
        for (unsigned i = 0; i < n; ++i) kdsim_pc_pulse(irq_);
    } else {
        kdsim_pc_set_level(irq_, 1);
    }
}

uint32_t TestCard::read(void *context, uint32_t port, int bits) {
    auto *card = static_cast<TestCard *>(context);
    std::lock_guard lock(card->mutex_);
    if (port == card->port + 2 && bits == 16) return card->next_word_++;
    if (port != card->port || card->events_ == 0) return 0;
    // The order of the tests matters: a stuck card stops at the first, so its count never falls
    // and its level stays up.
    if (!card->stuck_ && --card->events_ == 0 && card->bus == KDSIM_PC_PCI) kdsim_pc_set_level(card->irq_, 0);
    return 1;
}

void TestCard::write(void *context, uint32_t port, int bits, uint32_t value) {
    auto *card = static_cast<TestCard *>(context);
    std::lock_guard lock(card->mutex_);
    if (port == card->port + 2 && bits == 16) card->written.push_back(static_cast<uint16_t>(value));
}

void TestCard::register_model() {
    static const kdsim_pc_model model{
        "pc-test-card",
        [](kdsim_pc *pc, const kdsim_pc_card *card, void **instance) -> int {
            // Base 0 takes both 0xE000 and 11 as written in the bench file; a missing key reads as
            // 0.
            auto number = [&](const char *key) {
                char text[32];
                GetPrivateProfileStringA(card->section, key, "0", text, sizeof text, card->file);
                return static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
            };
            // The section name becomes the owner, so resources are found under names such as
            // CARD1.
            auto *c = new TestCard(pc, card->section, card->bus, number("Port"), number("Line"));
            if (int r = c->claim(0, number("Device"))) {
                delete c;
                return r;
            }
            *instance = c;
            return KDSIM_PC_OK;
        },
        [](void *instance) {
            delete static_cast<TestCard *>(instance);
            ++destroyed;
        }};
    int r = kdsim_pc_register_model(&model);
    // Every test's SetUp registers the model again in the same process, so a repeat is accepted.
    EXPECT_TRUE(r == KDSIM_PC_OK || r == KDSIM_PC_EXISTS);
}

NTSTATUS connect(Connection &c, TestCard &card) {
    // Set before connecting, because the service routine may run as soon as the interrupt is
    // connected and reads the card through it.
    c.card = &card;
    const INTERFACE_TYPE type = card.bus == KDSIM_PC_PCI ? PCIBus : Isa;
    KIRQL irql;
    ULONG affinity;
    ULONG vector = HalGetInterruptVector(type, 0, card.line, card.line, &irql, &affinity);
    if (!vector) return STATUS_INVALID_PARAMETER;
    return IoConnectInterrupt(&c.interrupt, service, &c, nullptr, vector, irql, irql,
                              card.bus == KDSIM_PC_PCI ? LevelSensitive : Latched, card.bus == KDSIM_PC_PCI,
                              affinity, FALSE);
}

// The Connection must outlive this call, since the service routine writes to it until then.
void disconnect(Connection &c) {
    IoDisconnectInterrupt(c.interrupt);
    c.interrupt = nullptr;
}

// Only a service call wakes the wait, so done() should depend on what those calls change. It must
// not take isr_mutex, which is already held. On a timeout the result is done()'s last value.
bool wait_until(const std::function<bool()> &done) {
    std::unique_lock lock(isr_mutex);
    return isr_cond.wait_for(lock, std::chrono::seconds(30), done);
}

NTSTATUS driver_entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    // WCHAR is the driver's 16-bit character, hence the char16_t literals and the casts.
    static const char16_t device[] = u"\\Device\\pctest0", dos[] = u"\\DosDevices\\pctest000";
    UNICODE_STRING name, link;
    RtlInitUnicodeString(&name, reinterpret_cast<const WCHAR *>(device));
    RtlInitUnicodeString(&link, reinterpret_cast<const WCHAR *>(dos));
    PDEVICE_OBJECT d = nullptr;
    NTSTATUS s = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &d);
    if (!NT_SUCCESS(s)) return s;
    if (!NT_SUCCESS(s = IoCreateSymbolicLink(&link, &name))) return s;
    driver->MajorFunction[IRP_MJ_CREATE] = complete;
    driver->MajorFunction[IRP_MJ_CLEANUP] = complete;
    driver->MajorFunction[IRP_MJ_CLOSE] = complete;
    return STATUS_SUCCESS;
}

// A log that cannot be opened gives no lines. Lines keep their newline, and one longer than 2047
// characters comes back in pieces.
std::vector<std::string> event_log() {
    char path[4096];
    kdh_event_log_path(path, sizeof path);
    std::vector<std::string> lines;
    if (FILE *f = std::fopen(path, "r")) {
        char line[2048];
        while (std::fgets(line, sizeof line, f)) lines.push_back(line);
        std::fclose(f);
    }
    return lines;
}

void Pc::SetUp() {
    ASSERT_EQ(kh_init(), STATUS_SUCCESS);
    ASSERT_EQ(kdsim_pc_build(&pc), KDSIM_PC_OK);
    ASSERT_EQ(kh_load_driver_entry("pctest", driver_entry), STATUS_SUCCESS);
}

void Pc::TearDown() {
    // The host shuts down first, while the PC its driver's interrupts come from still exists.
    kh_shutdown();
    kdsim_pc_destroy(pc);
}

}  // namespace pctest
