// The resource manager's device table: one entry per logical address, each
// a used flag and the device record `dev` (the bus number is the record's).
#pragma once

#include <cstdint>

namespace rmgr {

constexpr int kAddresses = 256;
constexpr int kLines = 8;
constexpr int kNameSize = 18;  // the record's name field: 17 characters and the terminator

// Device kinds.
enum DeviceKind : int {
    kKindMemory = 0,
    kKindMsgNoReadProtocol = 1,
    kKindMessage = 2,
    kKindRegister = 3,
    kKindExtenderVxi = 4,  // an extender in a system whose controller is plain VXI
    kKindExtenderMxi = 5,  // an extender in a system whose controller is VXI-MXI
    kKindExtended = 7,
    kKindVme = 8,
    kKindSelfVxi = 9,  // the controller itself on plain VXI
    kKindSelfMxi = 10, // the controller itself on VXI-MXI
    kKindEmpty = 11,
};

// Status values.
constexpr int16_t kStatusNone = 0, kStatusPassed = 1, kStatusFailed = 2;
// Memory types (ID register bits 12-13).
constexpr uint16_t kMemA24 = 0x0000, kMemA32 = 0x1000, kMemNone = 0x3000;
// Device classes (ID register bits 14-15).
constexpr uint16_t kClassMemory = 0x0000, kClassExtended = 0x4000, kClassMessage = 0x8000, kClassRegister = 0xC000;

struct dev {
    int la;
    int kind;
    char name[kNameSize];
    bool named;  // named by a names.cf line (type, slot, logaddr)
    uint16_t man_id, model, devclass;
    int16_t status;
    int16_t bus;
    int16_t slot;  // -1 not found, -2 not determinable
    uint16_t protocol, x_protocol, memtype;
    uint32_t reqmem;
    uint16_t servant_area;
    uint32_t mem_m;
    uint32_t membase;
    int16_t commander;  // -1 none
    int16_t handlers[kLines], interrupters[kLines];  // -1 free
    uint16_t offset_value;
    int16_t bus_kind;  // kind of the bus the device lies on: 4 VXI, 5 MXI, -1 none
    // Extenders; -1 for every other device.
    int16_t ext_la, ext_kind, ext_slot;
    int16_t la_window, a24_window, a32_window, int_cnfg_reg, ttltrg_cnfg_reg;
};

// An empty record for logical address la: kind 11, no device, codes and
// sizes 0, bus, slot, lines, commander and the extender values -1.
void dev_empty(dev &d, int la);

struct DeviceTable {
    bool used[kAddresses];
    dev d[kAddresses];
};

void table_clear(DeviceTable &t);
// The device at la when one exists (used), else null; la outside 0-255 is none.
dev *table_device(DeviceTable &t, long la);
// Like table_device, and only when the device passed its self test.
dev *table_passed(DeviceTable &t, long la);

}  // namespace rmgr
