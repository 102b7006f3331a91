// The embedded controller the driver runs on: logical address 0 of the
// bench's mainframe with Controller=embedded, its kind's environment, and
// the backplane reached in kdvxisim as a client.
#pragma once

#include <cstdint>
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

private:
    uint32_t mainframe_;
    uint8_t kind_;
    uint8_t environment_[295] = {};
    kdsim::VxiClient bus_;
};

}  // namespace busward
