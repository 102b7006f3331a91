/*
 * Builds the controller from the bench's embedded mainframe and fills its environment record from
 * the preset of its kind; a missing mainframe or an unknown kind gives null, never a controller
 * with an empty environment.
 */
#include "controller.h"

#include "embvxi/busward_records.h"
#include "environment_presets.h"
#include "kdsim/vxi_bench.h"
#include "vxibus.h"

namespace busward {

static_assert(sizeof(busward_environment_record::environment) == 295, "the environment record");

std::unique_ptr<Controller> Controller::from_bench() {
    kdsim::VxiMainframeBench f;
    if (!kdsim::vxi_embedded_mainframe(kdsim::kVxiBenchFile, f)) return nullptr;
    auto c = std::make_unique<Controller>(static_cast<uint32_t>(f.index), f.controller_kind);
    return c->load_environment() ? std::move(c) : nullptr;
}

// Address 0 becomes both ends of the logical address range, so BUSWARD_SET_ULA accepts only 0.
bool Controller::load_environment() { return environment_preset(kind_, 0, environment_); }

int16_t Controller::reset_bus() { return bus_.sysreset() == 0 ? QBX_SUCCESS : QBX_NO_DEVICE; }

}  // namespace busward
