// The card shell in process: a build "isagpib" with a stub card factory,
// a stub architecture driver with one EISA/ISA bus, and a fixture that
// writes the service key's subkeys before it loads the driver.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "kernel_support.h"
#include "nthost/host.h"
#include "o_winnt/pil_shell.h"
#include "o_winnt/pk_k.h"
#include "x_backbo/backbone.h"

namespace shelltest {

// What a stub card's setup was given.
struct CardSetUp {
    int lu, location, location2, busaddr;
    int32_t hwarg[6];
};
extern std::vector<CardSetUp> set_ups;

// The stub card: its writes and reads tell the tests about serialisation.
class StubCard : public intf {
  public:
    explicit StubCard(int lu) : intf("stub card", 900, 1, lu) {}
    int setup(int location, int location2, int busaddr, int32_t a0, int32_t a1, int32_t a2, int32_t a3, int32_t a4,
              int32_t a5) override;
    // "wait": loops in pil_long_delay(1) until a "go" write (at most 10000
    // turns); "go": releases it; "busy": counts how many writes are inside
    // at once while it yields a while.
    int bfwrite(session &s, void *buffer, uint32_t &count) override;
};

extern std::atomic<bool> waiting, released;
extern std::atomic<int> inside, most_inside;

// One card-table subkey: its name and its DWORD values in order (a
// missing value: not written).
struct Subkey {
    std::string name;
    kdio::test::CardValues values;
};
// A complete subkey: BusAddr, IntfType, Location, LogicalUnit, HwArg0-5.
Subkey card(const std::string &name, uint32_t lu, uint32_t location);

class Shell : public ::testing::Test {
  protected:
    void TearDown() override { kh_shutdown(); }
    // Writes the subkeys and loads the driver: DriverEntry's status.
    NTSTATUS load(const std::vector<Subkey> &subkeys);
    static kh_file *open(const char *name);
    // The stub card filed under lu, or null.
    static StubCard *card_of(int lu);
    // Attaches an open handle's session to a card, as an open request will.
    static void attach(int index, StubCard *c);
};

// The texts of the driver's lines in KERNEL.TXT, in order.
std::vector<std::string> kernel_lines();

}  // namespace shelltest
