// The simulated PC's tests: a bare PC in the test process with the kernel
// host, a test card model and a small test driver whose service routines
// serve the cards through their status ports, as a card driver's would.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kdsim/pc.h"
#include "nthost/host.h"

namespace pctest {

// A test card: ports [port, port + 4) and a line on its bus, a PCI header
// at (bus, device) for a PCI card.
//   port + 0 status (byte): reading it serves one event: 1, or 0 when it
//            has none; a PCI card lets go of its line once it has none left
//            (a stuck card never does).
//   port + 2 data (word): reads give 0x1000, 0x1001 ... ; writes are kept.
class TestCard {
public:
    TestCard(kdsim_pc *pc, const std::string &owner, int bus, uint32_t port, unsigned line);
    ~TestCard();
    // Claims the card's ports, line and (PCI) configuration header.
    int claim(uint32_t pciBus = 0, uint32_t pciDevice = 0);
    // n events: an ISA card pulses its line once for each, a PCI card
    // asserts its line until they are served.
    void fire(unsigned n = 1);
    void set_stuck(bool stuck) { stuck_ = stuck; }

    const std::string owner;
    const int bus;
    const uint32_t port;
    const unsigned line;
    std::vector<uint16_t> written;  // words written to the data port
    unsigned char header[256] = {};

    // The card model "pc-test-card" of the bench: Port=, Line=, Device=.
    static void register_model();
    static std::atomic<int> destroyed;

private:
    static uint32_t read(void *context, uint32_t port, int bits);
    static void write(void *context, uint32_t port, int bits, uint32_t value);

    kdsim_pc *pc_;
    kdsim_pc_line *irq_ = nullptr;
    std::mutex mutex_;
    unsigned events_ = 0;
    bool stuck_ = false;
    uint16_t next_word_ = 0x1000;
};

// One service routine of the test driver, connected to a card's line.
struct Connection {
    TestCard *card = nullptr;
    PKINTERRUPT interrupt = nullptr;
    unsigned notifies = 0;              // calls that found an event
    unsigned calls = 0;                 // every call
    std::vector<unsigned> asserting;    // the line's asserting devices after each read
};

// Connects a service routine for the card (its bus's vector, shared for
// PCI): IoConnectInterrupt's status.
NTSTATUS connect(Connection &c, TestCard &card);
void disconnect(Connection &c);
// Waits, at most 30 seconds, until done() holds (checked under the lock the
// service routines count under, after each call).
bool wait_until(const std::function<bool()> &done);
// The test driver: one device, "pctest000".
NTSTATUS driver_entry(PDRIVER_OBJECT driver, PUNICODE_STRING path);
// The event log's lines.
std::vector<std::string> event_log();

class Pc : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    kdsim_pc *pc = nullptr;
};

}  // namespace pctest
