// The messages between kdvxisim and its clients, over the local socket
// "kdvxisim" (winhost/local_socket.h).  Each request is one message: the
// fixed header, then its payload; each reply one message: the fixed
// header, then its payload.  The records cross a process boundary: fixed
// widths, no addresses.
#pragma once

#include <cstdint>

namespace kdsim {

constexpr const char *kVxiSimService = "kdvxisim";

enum VxiOp : uint32_t {
    VXI_OP_READ = 1,     // a: am, b: address, c: width  -> value
    VXI_OP_WRITE,        // a: am, b: address, c: width, d: value
    VXI_OP_BLOCK_READ,   // a: am, b: address, c: width, d: count, e: increment  -> data, count moved
    VXI_OP_BLOCK_WRITE,  // a: am, b: address, c: width, e: increment, payload data  -> count moved
    VXI_OP_LIST,         // -> the list lines, each ended by a line feed
    VXI_OP_QUERY,        // a: la, b: timeout ms, payload message  -> reply text
    VXI_OP_WS_COMMAND,   // a: la, b: command, c: response expected, d: timeout ms  -> value
    VXI_OP_FAULT,        // a: la, b: VxiFault, c: value
    VXI_OP_TRIGGER,      // a: 1 for ECL, b: line
    VXI_OP_STATE,        // a: 1 normal (ready bit set), 0 configure
    VXI_OP_IACK,         // a: line  -> status/ID
    VXI_OP_SIGNAL,       // -> status/ID of the oldest signal (count 0: none)
    VXI_OP_SYSRESET,
    VXI_OP_BUS_STATUS,   // -> value: irq lines | sysfail << 8 | ready << 9; count: MODID lines
    VXI_OP_UNIT_LOG,     // -> the link unit's log lines ("bulk 488" ...), each ended by a line feed
    VXI_OP_INTERRUPT,    // a: la, b: line (0 signal), c: status/ID, d: 1 assert, 0 withdraw
    VXI_OP_EVENTS,       // -> value: irq lines; data: 10 u32 trigger counts (TTL 0-7, ECL 0-1)
    VXI_OP_SET_MODID,    // a: the MODID lines of slots 0-12
    VXI_OP_UNIT_SEND,    // payload: a module-to-host packet the link unit writes into its return area
                         //   at once (I_ERR_NOINTF: no return area named yet)
    VXI_OP_UNIT_FAKE,    // a: packet code, b: error, c: retDataTransferred, d: response: the unit answers
                         //   the next command packet of that code with them, moving nothing
    VXI_OP_UNIT_FAKE_READ,  // a: 1394 address low, b: quadlet: the unit answers the next read there with it
    VXI_OP_UNIT_FIRMWARE,   // a: VxiFirmwareKnob, b: its value

    // The simulated 1394 bus (libwnpapi32); status is a kit status (PS_*).
    VXI_OP_KIT_INFO = 100,  // -> value: host adapters
    VXI_OP_KIT_HA_INFO,     // a: adapter  -> value: node count
    VXI_OP_KIT_DEV_INFO,    // a: adapter, b: node  -> data: 1024 ROM bytes, 8 unique-ID bytes
    VXI_OP_KIT_GET_HANDLE,  // a: adapter, b, c: unique ID high, low  -> value: handle
    VXI_OP_KIT_RELEASE,     // a: adapter, b: handle
    VXI_OP_KIT_BUS_RESET,   // a: adapter
    VXI_OP_KIT_MAP,         // a: adapter, b, c: address high, low, d: length  -> value: mapping id
    VXI_OP_KIT_UNMAP,       // a: adapter, b, c: address high, low, d: length
    VXI_OP_KIT_ASYNC,       // a: adapter, b: handle, c, d: address, e: length, f: transaction | flags
                            //   (payload: data of a write)  -> value: response code, data of a read
    VXI_OP_KIT_WATCH,       // a: adapter: bus resets of the adapter are pushed to this connection
    VXI_OP_KIT_NOP,         // answered at once (the library's own completions)
};

// The link unit's firmware knobs: the next block's answer replaced by the
// value (such as 0xFAFAFAFA), the next programming's answer replaced by it
// (such as 0xA0000005), the next answer left out (value 1), the protocol
// revision, the boot information register (bit 0 clear: booted from the
// external ROM).
enum VxiFirmwareKnob {
    VXI_FW_BLOCK_ANSWER = 1,
    VXI_FW_PROGRAM_ANSWER,
    VXI_FW_NO_ANSWER,
    VXI_FW_PROTOCOL,
    VXI_FW_BOOT_INFO,
};

// VXI_OP_KIT_ASYNC flags (with the transaction in the low byte).
constexpr uint32_t kVxiKitNoReply = 0x100;  // the unit answers this command packet with nothing

// What the service sends: a reply to a request, or (to a kit connection)
// a write of another node into one of its mapped areas or a bus reset.
enum VxiMessageType : uint32_t { VXI_MSG_REPLY = 0, VXI_MSG_HOST_WRITE = 1, VXI_MSG_BUS_RESET = 2 };

struct VxiRequest {
    uint32_t op;
    uint32_t mainframe;  // <n> of MAINFRAME<n>
    uint32_t tag;        // echoed in the reply
    uint32_t a, b, c, d, e, f;
};

struct VxiReply {
    uint32_t type;   // VXI_MSG_REPLY
    uint32_t tag;
    int32_t status;  // ierrno: 0, I_ERR_BERR, I_ERR_PARAM ...
    uint32_t value;
    uint32_t count;
};

// VXI_MSG_HOST_WRITE: length bytes at offset of mapping id follow;
// VXI_MSG_BUS_RESET: the adapter's bus was reset (mapping id: the adapter).
struct VxiPush {
    uint32_t type;
    uint32_t mapping_id;
    uint32_t offset;
    uint32_t length;
};

// The largest data of one block request.
constexpr uint32_t kVxiMaxBlock = 512u * 1024u;

}  // namespace kdsim
