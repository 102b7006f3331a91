// The message engine of the simulated IEEE 488.2 instruments, shared by
// the serial instrument and the GPIB instrument; it knows nothing of the
// transport.
//
// Commands: *IDN?, *RST, *CLS, *ESR?, *ESE, *ESE?, *SRE, *SRE?, *STB?,
// *TRG, *OPC, *OPC?, MEAS:VOLT? (the slow query), SYST:ERR?,
// TRAC:POIN <n>, TRAC:POIN? and TRAC:DATA?, which answers a definite-length
// block "#<d><n><n bytes>" whose byte i is i mod 256, and TEST:DATA? <n>
// (2 to MAX_TRACE_POINTS), whose reply is exactly n bytes: n - 1 letters
// and the ending line feed.  Messages end with a
// line feed; units are separated by ';'.  An unknown command sets the
// command error bit (a query the query error bit) and has no reply.
//
// Status byte: 0x10 MAV (the transport says whether its output queue holds
// bytes), 0x20 ESB (ESR & ESE), 0x40 RQS/MSS.  MSS is set while
// (STB & SRE & 0xBF) is non-zero; RQS latches on each rising edge of that
// summary and is cleared by a serial poll (or when the summary falls).
//
// Threads: every entry may be called from any thread; one internal mutex
// guards the state and is never held across a wait or a call out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kdsim {

class Instrument488 {
public:
    static constexpr uint8_t STB_MAV = 0x10, STB_ESB = 0x20, STB_RQS = 0x40;
    // The largest TRAC:POIN accepted; a larger count is an execution error.
    static constexpr uint32_t MAX_TRACE_POINTS = 1u << 24;

    // Feeds received bytes; returns the reply text to send (may be empty),
    // each reply ended by a line feed.  Sleeps the query delay (host
    // clock) before returning when the message held the slow query.
    std::string feed(const uint8_t *buf, size_t n);
    // As feed, without sleeping: *delay_ms (not null) receives the delay
    // the transport should let pass before the reply becomes available.
    // mav tells whether the transport still holds unsent output, for
    // *STB? and the request for service.
    std::string feed_nowait(const uint8_t *buf, size_t n, bool mav, uint32_t *delay_ms);

    // Replaces the answer of one query (for example "*STB?" -> "65").
    void set_reply(const std::string &query, const std::string &reply);
    // Delay before answering MEAS:VOLT? (the slow query), milliseconds.
    void set_query_delay_ms(uint32_t ms);
    uint32_t query_delay_ms();
    // Messages received so far, without their line feed.
    std::vector<std::string> messages();
    uint32_t triggers();

    // A bus trigger (GET): counted as *TRG.
    void trigger();
    // A device clear (SDC/DCL): drops the partly received message.
    void device_clear();
    // The status byte with MAV from the transport, and RQS as latched.
    uint8_t status_byte(bool mav);
    // The status byte a serial poll reads; clears RQS.
    uint8_t serial_poll(bool mav);
    // Re-evaluates the request for service after the transport's MAV
    // changed; returns whether RQS is set.
    bool update_rqs(bool mav);

private:
    std::string execute(const std::string &msg, bool mav, bool &slow);
    uint8_t summary_locked(bool mav) const;
    void update_rqs_locked(bool mav);

    std::mutex m_;
    std::string partial_;
    std::vector<std::string> messages_;
    std::map<std::string, std::string> replies_;
    uint32_t delay_ms_ = 0;
    uint32_t triggers_ = 0;
    uint32_t trace_points_ = 0;
    uint8_t esr_ = 0, ese_ = 0, sre_ = 0;
    bool rqs_ = false, summary_ = false;
    int last_error_ = 0;
};

}  // namespace kdsim
