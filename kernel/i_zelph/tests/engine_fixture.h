// The card's engine transfers against a scripted device on its bus: a card
// of a given type, the device at 9, and the byte pattern the tests move.
#pragma once

#include <memory>
#include <string>

#include "zelph_fixture.h"

namespace ztest {

class EngineTransfers : public Zelph {
  protected:
    static constexpr int kDevice = 9;

    // The card (type 2-5), the device on its bus, and the session's
    // default method (neither polled nor a commander's).
    void start_card(int type, const kdsim::GpibIsaCardFaults &faults = {}, int32_t system_controller = 1);
    void TearDown() override;

    // n bytes, byte i = i mod 251.
    static std::string pattern(size_t n);
    // The card's interrupt mask register now.
    uint8_t card_mask();
    // cread and cwrite of the session under a request timer of timeout
    // ms; buffer keeps its size, count is in and out.
    int read_for(uint32_t timeout, std::string &buffer, uint32_t &count, int &reason);
    int write_for(uint32_t timeout, const std::string &bytes, uint32_t &count);

    std::unique_ptr<scripted_device> device;
    session s;
};

}  // namespace ztest
