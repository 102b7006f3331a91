// The environment records of the controller kinds the system knows.
#pragma once

#include <cstdint>

namespace busward {

// Fills out (BUS_ENVIRONMENT_SIZE bytes, zeroed first) with the preset of
// kind 8, 14, 34 or 128 and sets la as the controller's logical address
// range; false, out untouched, for another kind.
bool environment_preset(uint8_t kind, uint8_t la, uint8_t *out);

}  // namespace busward
