// The shared port record: one per port number in one block that every
// process loading the driver maps.  The record crosses processes, so the
// lock records carry a 32-bit session id of the owning process in place
// of the session's address.
#pragma once

#include <cstddef>
#include <cstdint>

#include "serial_settings.h"

namespace rsport {

constexpr int MAX_HOLDERS = 64;
constexpr int RX_BUF_SIZE = 64;

#pragma pack(push, 4)
struct port_holder {
    int32_t pid;     // 0: free
    int32_t handle;  // valid in that process
};

struct port_lock {
    int32_t pid;
    int32_t session;  // session id within that process
    int32_t depth;
};

struct port_record {
    int32_t open_count;
    port_holder holders[MAX_HOLDERS];
    port_lock device_lock;
    port_lock intf_lock;
    serial_settings settings;
    int32_t flow_mode;
    int32_t srq_mask;
    int32_t ctrl12;
    int32_t inbuf_size;
    int32_t read_end;
    int32_t write_end;
    int32_t ctrl_lines;
    int32_t rx_errors;
    int32_t rx_count;
    int32_t rx_pos;
    uint8_t rx_buf[RX_BUF_SIZE];
    int32_t modem_changes;
    int32_t dav_state;
};
#pragma pack(pop)

static_assert(sizeof(port_record) == 680);
static_assert(offsetof(port_record, device_lock) == 516);
static_assert(offsetof(port_record, settings) == 540);
static_assert(offsetof(port_record, flow_mode) == 568);
static_assert(offsetof(port_record, rx_buf) == 608);
static_assert(offsetof(port_record, modem_changes) == 672);
static_assert(offsetof(port_record, dav_state) == 676);

constexpr uint32_t SHARED_BLOCK_SIZE = 204800;
static_assert(sizeof(port_record) * 300 <= SHARED_BLOCK_SIZE);

}  // namespace rsport
