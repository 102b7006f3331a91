/*
 * Puts a scripted device on a simulated card's bus and runs cread and cwrite against it under a
 * request timer. start_card must come first: it creates the card, driver and device the transfers
 * use, and allows the session to wait for events that are not there yet.
 */
#include "engine_fixture.h"

#include "nthost/ntkernel.h"

namespace ztest {

void EngineTransfers::start_card(int type, const kdsim::GpibIsaCardFaults &faults, int32_t system_controller) {
    Bench b;
    b.card.type = type;
    b.card.faults = faults;
    b.system_controller = system_controller;
    if (type == ZELPH_TYPE_PLUG_AND_PLAY) {
        b.card.pnp_serial = 0x1234;
        b.pnp_id = static_cast<int32_t>(ZELPH_PNP_ID);
        b.pnp_serial = 0x1234;
    }
    start(b);
    ASSERT_NE(z, nullptr);
    device = std::make_unique<scripted_device>(card->bus(), kDevice);
    s.mode |= KDIB_MODE_MAYWAIT;
}

// The device was built on the card's bus, so it goes before the base class tears down.
void EngineTransfers::TearDown() {
    device.reset();
    Zelph::TearDown();
}

// The period does not divide the chunk size: byte 4094 is 78, not 0, so a lost or repeated full
// chunk shows.
std::string EngineTransfers::pattern(size_t n) {
    std::string p(n, '\0');
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<char>(i % 251);
    return p;
}

uint8_t EngineTransfers::card_mask() {
    return READ_PORT_UCHAR(
        reinterpret_cast<PUCHAR>(static_cast<uintptr_t>(card->port(ZELPH_WINDOW_CARD, ZELPH_CARD_INT_MASK))));
}

int EngineTransfers::read_for(uint32_t timeout, std::string &buffer, uint32_t &count, int &reason) {
    return timed(s, timeout, [&] { return z->cread(s, buffer.data(), count, reason); });
}

int EngineTransfers::write_for(uint32_t timeout, const std::string &bytes, uint32_t &count) {
    std::string buffer = bytes;
    count = static_cast<uint32_t>(buffer.size());
    return timed(s, timeout, [&] { return z->cwrite(s, buffer.data(), count); });
}

}  // namespace ztest
