// A simulated IEEE 488.2 instrument on the GPIB bus, at primary address
// 0-30 with an optional secondary 0-30, speaking through the shared
// message engine (kdsim/instrument488.h).
//
// On the bus it takes data while addressed to listen (a line feed or EOI
// ends a message), answers while addressed to talk with EOI on the last
// byte, clears its input and output on SDC (addressed) or DCL, counts GET
// (addressed) as *TRG, drives SRQ while its status byte has RQS, and in a
// serial poll sends its status byte, which clears RQS.  PPE/PPD after PPC
// and PPU configure its parallel-poll response (its ist is RQS).  An
// unknown command byte is noted in the bus monitor and ignored.
//
// Faults: a reply delay (on the bus clock), a talker that never sends, a
// listener that never gets ready (holds NRFD).
//
// Threads: every entry takes the bus mutex.
#pragma once

#include <cstdint>
#include <string>

#include "kdsim/gpib_bus.h"
#include "kdsim/instrument488.h"

namespace kdsim {

class GpibInstrument : public GpibDevice {
public:
    // primary 0-30; secondary 0-30 or -1 for none (out-of-range values are
    // clamped to 30 and -1).  Attaches itself to bus, which must outlive it.
    GpibInstrument(GpibBus &bus, int primary, int secondary = -1);
    ~GpibInstrument() override;

    Instrument488 &engine() { return engine_; }
    // Milliseconds of bus clock between a message and its reply.
    void set_reply_delay_ms(uint32_t ms);
    void set_stall_talker(bool on);
    void set_stall_listener(bool on);
    bool listener();
    bool talker();
    bool remote();
    // Reply bytes not yet sent.
    size_t pending_output();

    // GpibDevice
    uint8_t drives() const override;
    bool offer(bool atn, uint8_t &byte, bool &eoi) override;
    void sent() override;
    bool accepts(bool atn) const override { return atn || lads_; }
    bool ready(bool atn) const override { return atn || !stall_listen_; }
    void take(uint8_t byte, bool atn, bool eoi) override;
    uint8_t ppoll_lines() const override;
    void ifc() override;
    void lines(uint8_t state) override;

protected:
    // A data byte received while addressed to listen (the bus mutex is
    // held): the default feeds the 488.2 engine; a device with a message
    // set of its own takes the byte itself and answers with queue_reply.
    virtual void receive(uint8_t byte, bool eoi);
    // A device clear (SDC addressed, or DCL) after the output and the
    // engine's partial input were dropped.
    virtual void cleared() {}
    // Appends reply text for the talker, sent after delay_ms of bus clock
    // (at least the reply delay); empty text queues nothing.
    void queue_reply(const std::string &text, uint32_t delay_ms);
    // The status byte a serial poll sends (the bus mutex is held), given
    // whether reply bytes wait: the default is the engine's.
    virtual uint8_t poll_status(bool mav) { return engine_.status_byte(mav); }
    // That byte went out: the default clears the engine's RQS.
    virtual void poll_done(bool mav) { engine_.serial_poll(mav); }

private:
    void command(uint8_t c);
    void clear();
    bool mav() const { return out_pos_ < out_.size(); }
    void refresh_rqs();

    GpibBus &bus_ref_;
    int primary_, secondary_;
    Instrument488 engine_;
    std::string out_;
    size_t out_pos_ = 0;
    uint64_t ready_at_ = 0;
    uint32_t delay_ms_ = 0;
    int ppe_ = -1;
    bool lads_ = false, tads_ = false, lpas_ = false, tpas_ = false, spms_ = false;
    bool ppc_ = false, rem_ = false, llo_ = false, rqs_ = false;
    bool stall_talk_ = false, stall_listen_ = false;
};

}  // namespace kdsim
