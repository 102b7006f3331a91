// The embedded controller the driver runs on: logical address 0 of the
// bench's mainframe with Controller=embedded, its kind's environment, and
// the backplane reached in kdvxisim as a client.
#pragma once

#include <cstdint>
#include <array>
#include <deque>
#include <map>
#include <memory>

#include "kdsim/vxi_client.h"

namespace busward {

class Controller {
public:
    // The first embedded mainframe of the root's bench file; null when the
    // bench has none (the driver then makes no device).
    static std::unique_ptr<Controller> from_bench();

    Controller(uint32_t mainframe, uint8_t kind) : mainframe_(mainframe), kind_(kind), bus_(true, mainframe) {}

    uint32_t mainframe() const { return mainframe_; }
    uint8_t kind() const { return kind_; }
    // The environment record (BUS_ENVIRONMENT_SIZE bytes).
    const uint8_t *environment() const { return environment_; }
    bool load_environment();

    // SYSRESET on the backplane: 0, or the QBX status of a bus that cannot
    // be reached (QBX_NO_DEVICE).  Waits at most the client's bound (the
    // service's start and one request).  Any thread, no lock needed.
    int16_t reset_bus();

    // The backplane as a client (one request at a time; any thread).
    kdsim::VxiClient &bus() { return bus_; }

    // What the controller's set calls keep (requests 10/40, 26/48, 27/49,
    // 28/50), under the driver mutex.
    struct Settings {
        uint16_t enable = 1, arbitration_mode = 1, arbitration_priority = 1, release_mode = 1;
        uint32_t misc = 0;
        uint16_t slave_space = 2;
        uint32_t slave_base = 0x800000;
        uint8_t ula = 0;
        uint8_t latches[2] = {};  // the trigger latch ports 0x8172 and 0x8175 (kind 34)
        uint32_t asserted = 0;    // the interrupt value of request 1, 0 none
        uint32_t lines = 0, modid = 0, triggers = 0;  // what 41, 42, 43 set
        std::map<uint32_t, uint32_t> trigger_routes;  // source bit -> destination bit (33)
        // The servant: the enabled command reception (51), the commands
        // of the commander peer not yet taken, and what went back to it.
        uint16_t servant_enable = 0;
        std::deque<std::array<uint16_t, 4>> peer_commands;  // words 0-2, width
        std::array<uint16_t, 4> peer_response{};             // words 0-2, width (0: none)
        uint16_t peer_error = 0;
    } settings;

private:
    uint32_t mainframe_;
    uint8_t kind_;
    uint8_t environment_[295] = {};
    kdsim::VxiClient bus_;
};

}  // namespace busward
