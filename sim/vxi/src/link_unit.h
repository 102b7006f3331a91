// The simulated 1394-to-VXI link unit: logical address 0 of its
// mainframe and a node of the simulated 1394 bus.  It decodes the command
// packets written to its command area (0xFFFF:E8000000), takes the bulk
// data of large block writes (0xE8800000), answers the quadlet windows,
// the firmware registers (0xE9000000 CR, 01 XR, 08 BI, 0D protocol) and
// a firmware download's handshake at its area (link_firmware.cpp), and
// "OK to send" (0xE9100000), writes each reply into the host's reply area
// and sends interrupts, signals, triggers and VME events as
// module-to-host packets into the return area that PACKET_ENABLE_*_INTERRUPT
// named, one at a time, each after the host's "OK to send", filtered by
// the enable vectors.
//
// Threads: one mutex serialises packets (a host holds the link mutex
// anyway); another guards the event state, which the mainframe's event
// hook (any thread, no lock of the mainframe held) and "OK to send" pump.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "kdsim/vxi_bench.h"
#include "kdsim/vxi_mainframe.h"

namespace kdsim {

class Bus1394;

class LinkUnit {
public:
    LinkUnit(VxiMainframe &bus, const VxiMainframeBench &bench, Bus1394 &link);

    uint32_t id_hi() const { return bench_.cage_id_hi; }
    uint32_t id_lo() const { return bench_.cage_id_lo; }
    int adapter() const { return bench_.adapter; }
    // Off the bus while logical address 0 has the OffBus fault.
    bool present();

    // A write or read of the host at (0xFFFF, lo); the response code.
    uint8_t write(uint32_t lo, const uint8_t *data, uint32_t length, uint32_t flags);
    uint8_t read(uint32_t lo, uint32_t length, std::vector<uint8_t> &out);

    // What arrived, one line each ("packet 0x2001", "bulk 488", ...).
    std::vector<std::string> log();

    // The mainframe has new interrupts, signals or triggers.
    void pump();
    // A bus reset took the enable vectors.
    void forget_vectors();
    // Faults: a module-to-host packet written into the return area now
    // (I_ERR_NOINTF before the host named one); the next command packet of
    // code answered with error and retDataTransferred, moving nothing.
    int send_raw(const uint8_t *packet, uint32_t length);
    void fake_next(uint16_t code, uint16_t error, bool transferred, uint32_t response);
    void fake_read(uint32_t lo, uint32_t value);
    // The firmware knobs (VxiFirmwareKnob): the next block answered with
    // value instead of its verdict, the next programming answered with
    // value, the next answer left out, the protocol revision, the boot
    // information register.
    void firmware_knob(int knob, uint32_t value);

private:
    // The unit's side of a firmware download (link_firmware.cpp): true
    // when the quadlet at lo belongs to it, with *rc its response code.
    bool firmware_write(uint32_t lo, uint32_t value, uint8_t *rc);
    void firmware_answer(uint32_t value, uint32_t *forced);
    struct Download {
        int step = 0;  // 0 idle, 1 first guard seen, 2 second, 3 hi seen, 4 blocks
        uint32_t target = 0, size = 0, hi = 0, lo = 0;
        uint32_t block = 0;  // the block's address
        bool have_sum = false, programming = false;
        uint32_t sum = 0;
        std::vector<uint32_t> words;
        std::vector<uint32_t> image;  // the area's words so far
    };
    Download dl_;
    uint32_t revision_ = 0, second_revision_ = 0, boot_info_ = 0x17, protocol_ = 1;
    uint32_t next_block_answer_ = 0, next_program_answer_ = 0;
    bool skip_answer_ = false;
    uint32_t areas_done_ = 0;  // bits: 1 internal flash, 2 boot, 4 main
    uint32_t flash_first_ = 0;

    struct Large {
        bool active = false, answer = true;
        uint8_t am = 0;
        uint32_t address = 0, count = 0;
        int width = 1;
        bool increment = false;
        uint16_t tcode = 0;
        uint32_t reply_hi = 0, reply_lo = 0;
        std::vector<uint8_t> data;
    };

    void command(const uint8_t *p, uint32_t n, uint32_t flags);
    void finish_large();
    void reply(uint16_t tcode, uint32_t hi, uint32_t lo, uint16_t err, const std::vector<uint8_t> &body);
    uint8_t window(bool write, uint32_t lo, uint32_t &value);
    void note(const std::string &line);

    VxiMainframe &bus_;
    VxiMainframeBench bench_;
    Bus1394 &link_;
    std::mutex cmd_m_;
    Large large_;
    uint16_t asserted_ = 0;
    std::vector<std::pair<uint16_t, uint16_t>> routes_;
    struct Fake {
        bool armed = false;
        uint16_t code = 0, error = 0;
        bool transferred = false;
        uint32_t response = 0;
    } fake_;
    struct FakeRead {
        bool armed = false;
        uint32_t lo = 0, value = 0;
    } fake_read_;

    std::mutex evt_m_;
    bool ok_to_send_ = true;
    uint32_t return_hi_ = 0, return_lo_ = 0;
    bool return_set_ = false;
    uint16_t other_vector_ = 0, trig_vector_ = 0;
    uint32_t trig_seen_[10] = {};
    bool sysfail_seen_ = false;

    std::mutex log_m_;
    std::vector<std::string> log_;
};

}  // namespace kdsim
