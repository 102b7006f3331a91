// A simulated message-based instrument on a serial line that speaks the
// IEEE 488.2 basics: *IDN?, *RST, *CLS, *ESR?, *ESE, *STB?, *TRG, *OPC?,
// plus MEAS:VOLT? and SYST:ERR?.  Messages end with a line feed.  It runs
// on its own thread over the master side of a pseudo-terminal pair or over
// the instrument end of a simulated line.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kdsim/serial_line.h"

namespace kdsim {

// The message engine, independent of the transport.
class Instrument488 {
public:
    // Feeds received bytes; returns the reply text to send (may be empty).
    std::string feed(const uint8_t *buf, size_t n);

    // Replaces the answer of one query (for example "*STB?" -> "65").
    void set_reply(const std::string &query, const std::string &reply);
    // Delay before answering MEAS:VOLT? (the slow query).
    void set_query_delay_ms(uint32_t ms);
    uint32_t query_delay_ms();
    // Messages received so far, without their line feed.
    std::vector<std::string> messages();
    uint32_t triggers();

private:
    std::string execute(const std::string &msg, bool &slow);

    std::mutex m_;
    std::string partial_;
    std::vector<std::string> messages_;
    std::map<std::string, std::string> replies_;
    uint32_t delay_ms_ = 0;
    uint32_t triggers_ = 0;
    uint8_t esr_ = 0, ese_ = 0;
    int last_error_ = 0;
};

// An instrument thread on one transport.
class SerialInstrument {
public:
    // On a new pseudo-terminal pair; slave_path() names the port's side.
    static std::unique_ptr<SerialInstrument> on_pty();
    // On the instrument end of a simulated line.
    static std::unique_ptr<SerialInstrument> on_line(std::shared_ptr<SerialLine> line);
    ~SerialInstrument();

    const std::string &slave_path() const { return slave_path_; }
    Instrument488 &engine() { return engine_; }
    // Every raw byte received from the port, in order.
    std::vector<uint8_t> received();
    // Sends raw bytes to the port outside the message engine.
    void send_raw(const std::string &bytes);

private:
    SerialInstrument() = default;
    void run();
    size_t read_some(uint8_t *buf, size_t max);
    void write_all(const std::string &s);

    Instrument488 engine_;
    std::shared_ptr<SerialLine> line_;
    int master_ = -1, slave_keep_ = -1;
    int stop_pipe_[2] = {-1, -1};  // the destructor writes to end the pty wait
    std::string slave_path_;
    std::atomic<bool> stop_{false};
    std::mutex raw_m_;
    std::vector<uint8_t> raw_;
    std::mutex write_m_;
    std::thread thread_;
};

}  // namespace kdsim
