// A simulated message-based instrument on a serial line that speaks the
// IEEE 488.2 basics through the shared message engine (kdsim/instrument488.h):
// *IDN?, *RST, *CLS, *ESR?, *ESE, *STB?, *TRG, *OPC?, plus MEAS:VOLT? and
// SYST:ERR?.  Messages end with a line feed.  It runs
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

#include "kdsim/instrument488.h"
#include "kdsim/serial_line.h"

namespace kdsim {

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
