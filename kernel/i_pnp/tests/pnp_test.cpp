// The Plug and Play card search against the simulated PC's cards.
#include <vector>

#include "i_zelph/zelph_card.h"
#include "pnp_fixture.h"

using namespace pnptest;

namespace {

// A card of another maker whose identifier's first bit is 1, so that it
// leaves every isolation before the system's own card.
constexpr uint32_t kOther = 0x25D4C001;

std::vector<uint8_t> written;
uint32_t no_read(void *, uint32_t, int) { return 0xFF; }
void record(void *, uint32_t, int, uint32_t v) { written.push_back(static_cast<uint8_t>(v)); }

}  // namespace

TEST_F(Probe, TheInitiationKeyFollowsTwoZerosOnTheAddressPort) {
    const kdsim_pc_port_ops ops{nullptr, no_read, record};
    ASSERT_EQ(kdsim_pc_claim_ports(pc, "recorder", PNP_ADDRESS_PORT, 1, &ops), KDSIM_PC_OK);
    pnpSendInitKey(PNP_ADDRESS_PORT);
    ASSERT_EQ(written.size(), 34u);
    const std::vector<uint8_t> head(written.begin(), written.begin() + 8);
    EXPECT_EQ(head, (std::vector<uint8_t>{0x00, 0x00, 0x6A, 0xB5, 0xDA, 0xED, 0xF6, 0xFB}));
    EXPECT_EQ(written[32], 0x73);
    EXPECT_EQ(written[33], 0x39);
}

TEST_F(Probe, ReadPortsAreOfferedFrom0x277OnAndMarkedOnesSkipped) {
    uint32_t port = 1;
    pnpFindNextRead(port);
    EXPECT_EQ(port, 0x277u);
    pnpMarkReadBad(0x277);
    pnpMarkReadBad(0x278);  // no candidate: nothing changes
    pnpFindNextRead(port);
    EXPECT_EQ(port, 0x27Bu);
    for (uint32_t p = 0x27B; p <= 0x3FF; p += 4) pnpMarkReadBad(p);
    pnpFindNextRead(port);
    EXPECT_EQ(port, 0x203u);  // then the candidates below 0x277
    for (uint32_t p = 0x203; p < 0x277; p += 4) pnpMarkReadBad(p);
    pnpFindNextRead(port);
    EXPECT_EQ(port, 0u);
}

TEST_F(Probe, WithTheOwnCardNumberedOnlyNewCardsAreIsolated) {
    kdsim_pc_pnp_card *other = card(kOther, 0x11, 1);
    kdsim_pc_pnp_card *own = card(ZELPH_PNP_ID, 0x0001E240, 2);
    kdsim_pc_pnp_card *fresh = card(kOther, 0x22);
    kdsim_pc_pnp_set_register(other, 0x60, 0x03);
    uint32_t id = 0, serial = 0;
    ASSERT_EQ(find(0x27B, 2, id, serial), 0);
    EXPECT_EQ(id, ZELPH_PNP_ID);
    EXPECT_EQ(serial, 0x0001E240u);
    // No re-numbering: numbers and registers stay, the new card gets the
    // first free number, and every card waits for the key again.
    EXPECT_EQ(status(other).number, 1u);
    EXPECT_EQ(status(other).registers[0x60], 0x03);
    EXPECT_EQ(status(own).number, 2u);
    EXPECT_EQ(status(fresh).number, 3u);
    for (kdsim_pc_pnp_card *c : cards) EXPECT_EQ(status(c).state, KDSIM_PC_PNP_WAIT_FOR_KEY);
    // A number no card has reads all ones.
    ASSERT_EQ(find(0x27B, 4, id, serial), 0);
    EXPECT_EQ(id, 0xFFFFFFFFu);
    EXPECT_EQ(serial, 0xFFFFFFFFu);
}

TEST_F(Probe, WithoutTheOwnCardNumberedAllAreNumberedAfreshAndGetTheirRegistersBack) {
    // The firmware numbered another maker's card and configured it; the
    // system's own card and a third are not numbered.
    kdsim_pc_pnp_card *other = card(kOther, 0x11, 1);
    for (auto [reg, value] : {std::pair{0x30, 1}, {0x60, 0x03}, {0x61, 0x40}, {0x70, 5}})
        kdsim_pc_pnp_set_register(other, static_cast<unsigned>(reg), static_cast<uint8_t>(value));
    kdsim_pc_pnp_card *own = card(ZELPH_PNP_ID, 0x0001E240);
    kdsim_pc_pnp_card *third = card(ZELPH_PNP_ID, 0x0001E241);  // bit 32 is 1: isolated before own
    uint32_t id = 0, serial = 0;
    ASSERT_EQ(find(0x277, 3, id, serial), 0);
    EXPECT_EQ(id, ZELPH_PNP_ID);
    EXPECT_EQ(serial, 0x0001E240u);
    EXPECT_EQ(status(other).number, 1u);
    EXPECT_EQ(status(third).number, 2u);
    EXPECT_EQ(status(own).number, 3u);
    const kdsim_pc_pnp_status s = status(other);
    EXPECT_EQ(s.registers[0x30], 1);
    EXPECT_EQ(s.registers[0x60], 0x03);
    EXPECT_EQ(s.registers[0x61], 0x40);
    EXPECT_EQ(s.registers[0x70], 5);
    EXPECT_EQ(status(own).registers[0x60], 0);
}

TEST_F(Probe, ADeviceOnTheReadPortIsAConflictAndTheSearchGoesOnFromTheNext) {
    card(ZELPH_PNP_ID, 0x0001E240);
    // Something that is no Plug and Play card answers 0x00 at 0x274-0x277.
    const kdsim_pc_port_ops ops{nullptr, [](void *, uint32_t, int) -> uint32_t { return 0x00; },
                                [](void *, uint32_t, int, uint32_t) {}};
    ASSERT_EQ(kdsim_pc_claim_ports(pc, "foreign", 0x274, 4, &ops), KDSIM_PC_OK);
    uint32_t port = 0, id = 1, serial = 1;
    pnpFindNextRead(port);
    ASSERT_EQ(port, 0x277u);
    EXPECT_EQ(find(port, 1, id, serial), PNP_READ_CONFLICT);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(serial, 0u);
    pnpFindNextRead(port);
    ASSERT_EQ(port, 0x27Bu);
    ASSERT_EQ(find(port, 1, id, serial), 0);
    EXPECT_EQ(id, ZELPH_PNP_ID);
    EXPECT_EQ(serial, 0x0001E240u);
}
