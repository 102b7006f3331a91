// A simulated serial line: the cable between a COM port and an instrument,
// for what a pseudo-terminal cannot show (modem-line changes, break, line
// errors, refused settings).  Lines live in the process and are found by
// name; a port whose device setting reads "sim:<name>" talks to the line of
// that name instead of a tty.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kdsim {

// Modem status lines as the port sees them.
enum : uint32_t { LINE_DCD = 1, LINE_DSR = 2, LINE_CTS = 4, LINE_RI = 8 };

// Receive-error kinds an instrument can inject.
enum : uint32_t { ERR_FRAME = 1, ERR_PARITY = 2, ERR_OVERRUN = 4 };

// Framing and flow settings the port last applied.
struct LineSettings {
    uint32_t baud = 9600;
    int data_bits = 8;
    char parity = 'N';  // N E O M S
    int stop_tenths = 10;  // 10, 15 or 20
    bool rtscts = false;
    bool xonxoff = false;
};

// Running counts of line happenings, read by the port and compared with
// its previous reading (the same scheme a UART driver offers).
struct LineCounters {
    uint32_t cts = 0, dsr = 0, rng = 0, dcd = 0;
    uint32_t brk = 0, frame = 0, parity = 0, overrun = 0;
};

class SerialLine {
public:
    // Creates and registers a line; an existing line of that name is
    // replaced for later finds.
    static std::shared_ptr<SerialLine> create(const std::string &name);
    static std::shared_ptr<SerialLine> find(const std::string &name);
    static void remove(const std::string &name);

    // ---- port side ----
    // Copies up to max received bytes; never waits.
    size_t port_read(uint8_t *buf, size_t max);
    // Sends bytes towards the instrument; waits while RTS/CTS flow control
    // holds the line (CTS off) up to timeout_ms (UINT32_MAX: no limit).
    // Returns the bytes sent.
    size_t port_write(const uint8_t *buf, size_t n, uint32_t timeout_ms);
    size_t port_in_count();
    void port_purge();
    // Waits up to ms for received data or a line happening after the
    // given counters; true when something is there.
    bool port_wait(uint32_t ms, const LineCounters &seen, bool want_data);
    // false when the line refuses the settings (see refuse_settings).
    bool port_apply(const LineSettings &s);
    void port_set_dtr(bool on);
    void port_set_rts(bool on);
    void port_set_break(bool on);
    uint32_t port_modem();
    LineCounters port_counters();

    // ---- instrument side ----
    void inst_write(const uint8_t *buf, size_t n);
    void inst_write(const std::string &s) { inst_write(reinterpret_cast<const uint8_t *>(s.data()), s.size()); }
    // Waits up to timeout_ms (UINT32_MAX: no limit) for bytes from the
    // port, or until *cancel is set and inst_wake() called.
    size_t inst_read(uint8_t *buf, size_t max, uint32_t timeout_ms, const std::atomic<bool> *cancel = nullptr);
    // Wakes the instrument side's waits so that they look at their cancel flag.
    void inst_wake();
    void set_line(uint32_t line, bool on);  // DCD, DSR, CTS or RI
    void inject_break();
    void inject_errors(uint32_t kinds);
    void refuse_settings(bool refuse);
    LineSettings settings();
    bool dtr();
    bool rts();
    uint32_t breaks_sent();
    // Every byte the port has sent, in order.
    std::vector<uint8_t> wire();

private:
    void changed_locked();

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<uint8_t> to_port_, to_inst_;
    std::vector<uint8_t> wire_;
    LineSettings settings_;
    LineCounters counters_;
    uint32_t lines_ = 0;
    bool dtr_ = false, rts_ = false, break_on_ = false, refuse_ = false;
    uint32_t breaks_sent_ = 0;
};

}  // namespace kdsim
