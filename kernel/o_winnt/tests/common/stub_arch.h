// A stand-in architecture driver for the card shell's tests: one EISA/ISA
// bus that claims card-table entries by slot and sets their cards up as the
// real bus does, filing them by logical unit.  pil_new_arch (in
// stub_arch.cpp) builds it.
#pragma once

#include <map>

#include "x_backbo/backbone.h"
#include "x_backbo/cards.h"

namespace stubarch {

class StubBus : public bus {
  public:
    StubBus();
    intf *getintf(int lu) override;
    int16_t wantit(int32_t slot, int b, int32_t location2) override;
    int setup(int, int, int, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override;
    int slots[16];
    std::map<int, intf *> cards;
};

class StubArch : public arch_driver {
  public:
    StubArch();
    bus *getbus(int type, int index) override;
    int find_card(int, uint32_t, uint32_t, int, void *, int, int *, int *) override;
    StubBus eisa;
};

// The card filed under lu on the stub bus, or null.
intf *card_of(int lu);

}  // namespace stubarch
