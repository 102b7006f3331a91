// The device of a port on a simulated line (device setting "sim:<name>").
#include <algorithm>
#include <chrono>

#include "ierrno.h"
#include "kdsim/serial_line.h"
#include "rsport_codes.h"
#include "serial_device.h"

namespace rsport {
namespace {

class LineDevice final : public SerialDevice {
public:
    explicit LineDevice(std::shared_ptr<kdsim::SerialLine> line) : line_(std::move(line)) {}

    int32_t handle() const override { return 1; }

    bool apply(const serial_settings &s) override {
        if (s.data_bits < 5 || s.data_bits > 8 || s.parity > SP_SPACE || s.stop_bits > SB_TWO || s.baud == 0)
            return false;
        kdsim::LineSettings ls;
        ls.baud = s.baud;
        ls.data_bits = s.data_bits;
        ls.parity = "NOEMS"[s.parity];
        ls.stop_tenths = s.stop_bits == SB_ONE ? 10 : s.stop_bits == SB_ONE_HALF ? 15 : 20;
        ls.rtscts = (s.flags & SS_CTS_OUTFLOW) != 0;
        ls.xonxoff = (s.flags & SS_OUT_XONXOFF) != 0;
        if (!line_->port_apply(ls)) return false;
        uint32_t dtr = s.flags & SS_DTR_MASK, rts = s.flags & SS_RTS_MASK;
        line_->port_set_dtr(dtr != SS_DTR_DISABLE);
        line_->port_set_rts(rts != SS_RTS_DISABLE);
        return true;
    }

    bool read(uint8_t *buf, size_t max, size_t &got) override {
        got = line_->port_read(buf, max);
        return true;
    }

    int write(const uint8_t *buf, size_t n, uint32_t timeout_ms, bool dsr_hold, size_t &sent) override {
        sent = 0;
        using clock = std::chrono::steady_clock;
        auto end = clock::now() + std::chrono::milliseconds(timeout_ms);
        while (dsr_hold && !(line_->port_modem() & kdsim::LINE_DSR)) {
            uint32_t wait_ms = 20;
            if (timeout_ms != UINT32_MAX) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
                if (left <= 0) return I_ERR_TIMEOUT;
                wait_ms = static_cast<uint32_t>(std::min<long long>(left, 20));
            }
            line_->port_wait(wait_ms, line_->port_counters(), false);
        }
        if (timeout_ms != UINT32_MAX) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
            timeout_ms = static_cast<uint32_t>(std::max<long long>(left, 0));
        }
        sent = line_->port_write(buf, n, timeout_ms);
        return sent == n ? 0 : I_ERR_TIMEOUT;
    }

    size_t in_queue() override { return line_->port_in_count(); }
    void purge() override { line_->port_purge(); }

    bool set_lines(int32_t mask, bool on) override {
        if (mask & I_SERIAL_DTR) line_->port_set_dtr(on);
        if (mask & I_SERIAL_RTS) line_->port_set_rts(on);
        return true;
    }

    void set_break(bool on) override { line_->port_set_break(on); }
    uint32_t modem() override { return line_->port_modem(); }  // same bit values

    DeviceCounters counters() override {
        kdsim::LineCounters l = line_->port_counters();
        return DeviceCounters{l.cts, l.dsr, l.rng, l.dcd, l.brk, l.frame, l.parity, l.overrun};
    }

    bool wait(uint32_t ms, const DeviceCounters &seen, bool want_data) override {
        kdsim::LineCounters l{seen.cts, seen.dsr, seen.rng, seen.dcd, seen.brk, seen.frame, seen.parity,
                              seen.overrun};
        line_->port_wait(std::min<uint32_t>(ms, 20), l, want_data);
        return true;
    }

private:
    std::shared_ptr<kdsim::SerialLine> line_;
};

}  // namespace

int open_line_device(const std::string &name, std::unique_ptr<SerialDevice> &out) {
    auto line = kdsim::SerialLine::find(name);
    if (!line) return I_ERR_NOINTF;
    out = std::make_unique<LineDevice>(std::move(line));
    return 0;
}

}  // namespace rsport
