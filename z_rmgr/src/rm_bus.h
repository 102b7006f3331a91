// Bus access of a run: 16-bit reads and writes in A16,
// reporting only success or a bus error.
//
// Live: through the run's map of A16 page 0 (ifetchx16, istorex16),
// with the run's TOVL error handler removed around the access.
// Test mode: reads come from the stored configuration's records (a record
// with status 0 reads as a bus error, as does every address below the
// configuration registers), writes are skipped and succeed.
#pragma once

#include <cstdint>

namespace rmgr {

// The configuration registers of logical address la lie at
// kA16Registers + 64 x la.
constexpr uint32_t kA16Registers = 0xC000;
constexpr uint32_t reg_of(int la, int offset) { return kA16Registers + 64u * static_cast<uint32_t>(la) + static_cast<uint32_t>(offset); }

// Register offsets.
enum RegisterOffset : int {
    kRegId = 0x00,
    kRegDeviceType = 0x02,
    kRegStatus = 0x04,
    kRegOffset = 0x06,
    kRegProtocol = 0x08,
    kRegResponse = 0x0A,  // extenders: logical-address window
    kRegA24Window = 0x0E,  // extenders; word serial: data low
    kRegA32Window = 0x10,
    kRegIntConfig = 0x12,
    kRegTtlConfig = 0x14,
    kRegSubclass = 0x1E,
    kRegMxiControl = 0x18,
    kRegMxiStatus = 0x20,
    kRegMxiInterlock = 0x21,
    kRegMxiControl2 = 0x24,
};

bool bus_read16(uint32_t offset, uint16_t *value);
bool bus_write16(uint32_t offset, uint16_t value);
bool bus_write8(uint32_t offset, uint8_t value);
// An interface command (icmd) of the run's session with the error handler
// out of the way, then the run's pending check; false when it failed.
// Live runs only.
bool interface_command(int32_t code, int32_t length, int32_t width, void *data);

// Test mode: the value a register of a stored record reads as; false for
// a bus error.
bool stored_register(const uint8_t *record, int offset, uint16_t *value);

}  // namespace rmgr
