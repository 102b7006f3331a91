// The probes' tests: the kernel host in the test process over a bare
// simulated PC, with Plug and Play cards attached as a test needs them.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "i_pnp/pnp.h"
#include "kdsim/pc.h"
#include "nthost/host.h"

namespace pnptest {

class Probe : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(kh_init(), STATUS_SUCCESS);
        ASSERT_EQ(kdsim_pc_build(&pc), KDSIM_PC_OK);
    }
    void TearDown() override {
        for (kdsim_pc_pnp_card *c : cards) kdsim_pc_pnp_detach(c);
        kh_shutdown();
        kdsim_pc_destroy(pc);
    }
    // A card with the identifier and serial, numbered (0: not) as the
    // machine's firmware left it.
    kdsim_pc_pnp_card *card(uint32_t identifier, uint32_t serial, unsigned number = 0) {
        static const unsigned char resources[] = {0x0A, 0x10, 0x10, 0x15, 0x2C, 0x89, 0x14, 0x11, 0x00, 0x79, 0x00};
        const kdsim_pc_pnp_desc d{identifier, serial, resources, sizeof resources, nullptr, nullptr, nullptr};
        kdsim_pc_pnp_card *c = nullptr;
        EXPECT_EQ(kdsim_pc_pnp_attach(pc, &d, &c), KDSIM_PC_OK);
        if (number) kdsim_pc_pnp_set_number(c, number);
        cards.push_back(c);
        return c;
    }
    static kdsim_pc_pnp_status status(kdsim_pc_pnp_card *c) {
        kdsim_pc_pnp_status s{};
        kdsim_pc_pnp_get_status(c, &s);
        return s;
    }
    // pnpFindCard on read port rp (the ports need no translation here).
    static int find(uint32_t rp, int number, uint32_t &id, uint32_t &serial) {
        return pnpFindCard(PNP_ADDRESS_PORT, rp, PNP_WRITE_DATA_PORT, rp, number, id, serial);
    }

    kdsim_pc *pc = nullptr;
    std::vector<kdsim_pc_pnp_card *> cards;
};

}  // namespace pnptest
