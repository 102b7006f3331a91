// The card shell with the real architecture driver and bus, in process,
// over cards that tell the tests what happened to them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "a_winnt/nt.h"
#include "nthost/host.h"
#include "o_winnt/pil_shell.h"

namespace archtest {

// A card: setup answers the number its logical unit asks for (LU 50 + n
// answers n), connects interrupt line HwArg0 when it is non-zero, and
// counts its interrupts.
class ProbeCard : public intf {
  public:
    explicit ProbeCard(int lu);
    ~ProbeCard() override;
    int setup(int location, int location2, int busaddr, int32_t a0, int32_t, int32_t, int32_t, int32_t,
              int32_t) override;
    int16_t notify(int which, int32_t value) override;
    int location = -1;
    int notified = 0;
};
extern std::vector<int> destroyed;  // logical units of destroyed cards

struct Card {
    std::string name;
    uint32_t lu, location, hwarg0;
};

class Arch : public ::testing::Test {
  protected:
    void TearDown() override { kh_shutdown(); }
    // Writes the subkeys of the build's service and loads the shell.
    NTSTATUS load(const std::vector<Card> &cards);
    static nt *arch() { return static_cast<nt *>(pil_arch); }
    static ProbeCard *card_of(int lu);
};

// Ports [base, base + count) that read 0 and drop writes.
void add_ports(uint32_t base, uint32_t count);

// The texts of the driver's lines in KERNEL.TXT.
std::vector<std::string> kernel_lines();

}  // namespace archtest
