// A client of the kdvxisim service: the simulated mainframes seen from
// another process.  Every call is one request and its reply on the
// client's connection; results are ierrno values (0, I_ERR_BERR, I_ERR_PARAM,
// I_ERR_TIMEOUT, I_ERR_NOCONN when the service cannot be reached or went
// away).  One request at a time per client (an internal mutex; any
// thread); replies are awaited at most the request's own time limit plus
// 10 s, so a hung service cannot hold a caller for ever.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "kdsim/vxi_mainframe.h"
#include "kdsim/vxi_wire.h"

namespace kdsim {

// A connection to the service (winhost/local_socket.h), starting it first
// when start is set and it does not run (at most 10 s); -1 when it cannot
// be reached.
int vxi_connect(bool start);

class VxiClient {
public:
    // Connects lazily at the first call; with start, a service that does
    // not run is started (kdh_service_start, at most 10 s).
    explicit VxiClient(bool start = true, uint32_t mainframe = 0) : start_(start), mainframe_(mainframe) {}
    ~VxiClient();
    VxiClient(const VxiClient &) = delete;
    VxiClient &operator=(const VxiClient &) = delete;

    int read(VxiSpace space, uint32_t address, int width, uint32_t &value);
    int write(VxiSpace space, uint32_t address, int width, uint32_t value);
    int read_am(uint8_t am, uint32_t address, int width, uint32_t &value);
    int write_am(uint8_t am, uint32_t address, int width, uint32_t value);
    int block_read(uint8_t am, uint32_t address, int width, bool increment, uint8_t *out, uint32_t count,
                   uint32_t *moved);
    int block_write(uint8_t am, uint32_t address, int width, bool increment, const uint8_t *in, uint32_t count,
                    uint32_t *moved);
    int list(std::vector<std::string> &lines);
    // The link unit's log of what reached it ("packet 0x2001", "bulk 488").
    int unit_log(std::vector<std::string> &lines);
    // Faults of the link unit: it sends the module-to-host packet bytes
    // into its return area now (as if its firmware had); it answers the
    // next command packet of code with error, retDataTransferred and a
    // word-serial response, moving nothing; it answers the next quadlet
    // read at (0xFFFF, lo) with value.
    int unit_send(const std::vector<uint8_t> &packet);
    int unit_fake_reply(uint16_t code, uint16_t error, bool transferred, uint32_t response = 0);
    int unit_fake_read(uint32_t lo, uint32_t value);
    // One of the unit's firmware knobs (VxiFirmwareKnob, kdsim/vxi_wire.h).
    int unit_firmware(int knob, uint32_t value);
    int query(int la, const std::string &message, std::string &reply, uint32_t timeout_ms = 2000);
    int ws_command(int la, uint16_t command, bool response_expected, uint16_t *response, uint32_t timeout_ms = 2000);
    int fault(int la, VxiFault fault, uint16_t value = 0);
    int trigger(bool ecl, int line);
    int set_state(bool normal);
    int iack(int line, uint16_t &status_id);
    // VxiMainframe::interrupt of the module at la.
    int interrupt(int la, int line, uint16_t status_id, bool assert);
    // The asserted irq lines (bit n-1 line n) and the trigger pulses seen
    // per line (TTL 0-7, ECL 0-1 in counts[8], counts[9]).
    int events(uint8_t &irq_lines, uint32_t counts[10]);
    int set_modid(uint16_t slots);
    // 0 with *got false when no signal waits.
    int take_signal(uint16_t &status_id, bool &got);
    int sysreset();
    // irq lines (bit n-1 line n), SYSFAIL, the ready bit of logical
    // address 0, and the MODID lines.
    int bus_status(uint8_t &irq_lines, bool &sysfail, bool &ready, uint16_t &modid);

private:
    int call(VxiRequest req, const void *payload, uint32_t len, uint32_t wait_ms, VxiReply &reply,
             std::vector<uint8_t> *data);
    int connect_locked();
    int lines_of(uint32_t op, std::vector<std::string> &lines);

    bool start_;
    uint32_t mainframe_;
    std::mutex m_;
    int conn_ = -1;
    std::vector<uint8_t> buf_;
};

}  // namespace kdsim
