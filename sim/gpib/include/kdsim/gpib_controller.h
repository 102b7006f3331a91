// A simulated external controller on the GPIB bus: a system controller at
// its own primary address that drives the card under test as a device.
// Its operations queue bus steps and return at once; the steps go out as
// the bus lets them (a device holding DAC holds the queue).  It acts on
// its own commands: its MTA makes it talker, its MLA listener, UNL, UNT
// or another talk address undo that, TCT passes control (ATN released,
// no longer in charge).  It holds NRFD except while a read step waits.
//
// Threads: every entry takes the bus mutex.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "kdsim/gpib_bus.h"

namespace kdsim {

class GpibController : public GpibDevice {
public:
    // address 0-30 (clamped). Attaches itself to bus, which must outlive it.
    GpibController(GpibBus &bus, int address = 0);
    ~GpibController() override;

    // Pulses IFC: every other device is unaddressed and any other
    // controller loses control; this one becomes controller in charge with
    // ATN and its queue is dropped.
    void pulse_ifc();
    void set_ren(bool on);
    // Queues command bytes (sent with ATN).
    void command(const std::vector<uint8_t> &bytes);
    // Queues data (ATN off; this controller must be talker by then), EOI
    // with the last byte when eoi_last.
    void send(const std::vector<uint8_t> &bytes, bool eoi_last = true);
    // Queues a read of up to count bytes (ends early on EOI).
    void receive(uint32_t count);
    // Queues UNL, MTA, LAD addr and the data.
    void write_to(int addr, const std::vector<uint8_t> &bytes, bool eoi_last = true);
    // Queues UNL, MLA, TAD addr and a read of up to count bytes.
    void read_from(int addr, uint32_t count);
    // Queues a serial poll of addr: UNL, MLA, TAD, SPE, one byte, SPD, UNT.
    void serial_poll(int addr);
    // Queues TAD addr and TCT.
    void pass_control(int addr);
    // A parallel poll now: the response byte, or -1 when not in charge or
    // the queue is busy.
    int parallel_poll();

    bool in_charge();
    // Steps still queued.
    size_t pending();
    // Bytes read so far.
    std::vector<uint8_t> received();
    // Whether the last byte read carried EOI.
    bool last_eoi();

    // GpibDevice
    uint8_t drives() const override;
    bool offer(bool atn, uint8_t &byte, bool &eoi) override;
    void sent() override;
    bool accepts(bool atn) const override;
    bool ready(bool atn) const override;
    void take(uint8_t byte, bool atn, bool eoi) override;
    void ifc() override;

private:
    struct Step {
        enum Kind { CMD, DATA, RECV } kind;
        uint8_t byte;
        bool eoi;
        uint32_t count;
    };
    void prepare();

    GpibBus &bus_ref_;
    uint8_t addr_;
    std::deque<Step> q_;
    std::vector<uint8_t> got_;
    bool cic_ = false, atn_ = false, ifc_ = false, ren_ = false;
    bool talker_ = false, listener_ = false, last_eoi_ = false;
};

}  // namespace kdsim
