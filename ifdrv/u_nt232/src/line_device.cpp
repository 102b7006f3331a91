// The device of a port on a simulated line (device setting "sim:<name>"),
// reached through the simulator's line provider, which is loaded by name
// on the first such port: the driver does not link the simulator.
#include <algorithm>
#include <mutex>

#include "ierrno.h"
#include "kdsim/line_provider.h"
#include "rsport_codes.h"
#include "serial_device.h"
#include "winhost/winhost.h"

namespace rsport {
namespace {

// The provider table, or null while the simulator cannot be loaded (a
// later port tries again).
const kdsim_line_provider *provider() {
    // Two ports may be opened at once, so the mutex covers the whole load. Without it both could
    // load the library and write the kept table together.
    static std::mutex m;
    // The library stays loaded, and its handle known, for the life of the
    // process.
    static struct {
        HMODULE lib;
        const kdsim_line_provider *table;
    } kept = {nullptr, nullptr};
    std::lock_guard<std::mutex> g(m);
    if (kept.table) return kept.table;
    HMODULE l = LoadLibraryA(KDSIM_LINE_LIBRARY);
    if (!l) return nullptr;
    auto fn = reinterpret_cast<kdsim_line_provider_fn>(GetProcAddress(l, KDSIM_LINE_PROVIDER_ENTRY));
    const kdsim_line_provider *t = fn ? fn() : nullptr;
    // A table that reports a smaller size lacks entries this code calls, so it is refused; a
    // larger one passes. Refusal also undoes the load, and the kept table stays null.
    if (t && t->size >= sizeof(kdsim_line_provider)) kept = {l, t};
    else FreeLibrary(l);
    return kept.table;
}

// The initialiser is positional, so the order here must follow the member order of the provider's
// counter structure.
kdsim_line_counters line_counters(const DeviceCounters &c) {
    return kdsim_line_counters{c.cts, c.dsr, c.rng, c.dcd, c.brk, c.frame, c.parity, c.overrun};
}

// Owns the open line and closes it on destruction. The table is held by reference, which works
// because the library that provides it is never unloaded once accepted.
class LineDevice final : public SerialDevice {
public:
    LineDevice(const kdsim_line_provider &p, kdsim_line *line) : p_(p), line_(line) {}
    ~LineDevice() override { p_.close(line_); }

    int32_t handle() const override { return 1; }

    // Every range is checked before the line is touched, so refused settings leave it as it was.
    // The parity check also bounds the string index below.
    bool apply(const serial_settings &s) override {
        if (s.data_bits < 5 || s.data_bits > 8 || s.parity > SP_SPACE || s.stop_bits > SB_TWO || s.baud == 0)
            return false;
        kdsim_line_settings ls{};
        ls.baud = s.baud;
        ls.data_bits = s.data_bits;
        // The parity code is the index: SP_EVEN is 2 and picks 'E'.
        ls.parity = "NOEMS"[s.parity];
        ls.stop_tenths = s.stop_bits == SB_ONE ? 10 : s.stop_bits == SB_ONE_HALF ? 15 : 20;
        ls.rtscts = (s.flags & SS_CTS_OUTFLOW) != 0;
        ls.xonxoff = (s.flags & SS_OUT_XONXOFF) != 0;
        if (!p_.apply(line_, &ls)) return false;
        // The provider takes only on or off, so any mode other than disabled, handshake included,
        // raises the line.
        uint32_t dtr = s.flags & SS_DTR_MASK, rts = s.flags & SS_RTS_MASK;
        p_.set_dtr(line_, dtr != SS_DTR_DISABLE);
        p_.set_rts(line_, rts != SS_RTS_DISABLE);
        return true;
    }

    // Never reports failure; got is 0 when no bytes were there, and Port::read_direct then waits.
    bool read(uint8_t *buf, size_t max, size_t &got) override {
        got = p_.read(line_, buf, max);
        return true;
    }

    int write(const uint8_t *buf, size_t n, uint32_t timeout_ms, bool dsr_hold, size_t &sent) override {
        sent = 0;
        uint32_t end = GetTickCount() + timeout_ms;
        auto left = [&] {
            // The signed difference stays right when the tick count wraps: an end of 0x10 seen at
            // 0xFFFFFFF0 leaves 32 ms.
            int32_t l = static_cast<int32_t>(end - GetTickCount());
            return l > 0 ? static_cast<uint32_t>(l) : 0u;
        };
        // With dsr_hold nothing is sent until DSR is on. The state is looked at again at least
        // every 20 ms or so, and UINT32_MAX waits without limit.
        while (dsr_hold && !(p_.modem(line_) & KDSIM_LINE_DSR)) {
            uint32_t wait_ms = 20;
            if (timeout_ms != UINT32_MAX) {
                if (left() == 0) return I_ERR_TIMEOUT;
                wait_ms = std::min<uint32_t>(left(), 20);
            }
            kdsim_line_counters c{};
            p_.counters(line_, &c);
            p_.wait(line_, wait_ms, &c, 0);
        }
        // Time spent waiting for DSR comes off the write's share: of 500 ms, a 120 ms wait leaves
        // 380.
        if (timeout_ms != UINT32_MAX) timeout_ms = left();
        sent = p_.write(line_, buf, n, timeout_ms);
        return sent == n ? 0 : I_ERR_TIMEOUT;
    }

    size_t in_queue() override { return p_.in_count(line_); }
    void purge() override { p_.purge(line_); }

    bool set_lines(int32_t mask, bool on) override {
        if (mask & I_SERIAL_DTR) p_.set_dtr(line_, on);
        if (mask & I_SERIAL_RTS) p_.set_rts(line_, on);
        return true;
    }

    void set_break(bool on) override { p_.set_break(line_, on); }
    uint32_t modem() override { return p_.modem(line_); }  // same bit values

    DeviceCounters counters() override {
        kdsim_line_counters l{};
        p_.counters(line_, &l);
        return DeviceCounters{l.cts, l.dsr, l.rng, l.dcd, l.brk, l.frame, l.parity, l.overrun};
    }

    // Returns after 20 ms at the latest, however large ms is, so callers must loop and check their
    // own deadline and stop conditions.
    bool wait(uint32_t ms, const DeviceCounters &seen, bool want_data) override {
        kdsim_line_counters l = line_counters(seen);
        p_.wait(line_, std::min<uint32_t>(ms, 20), &l, want_data ? 1 : 0);
        return true;
    }

private:
    const kdsim_line_provider &p_;
    kdsim_line *line_;
};

}  // namespace

// The name is checked before the simulator is loaded. Each failure gives the same code and leaves
// out untouched.
int open_line_device(const std::string &name, std::unique_ptr<SerialDevice> &out) {
    if (!kdh_is_plain_file_name(name.c_str())) return I_ERR_NOINTF;
    const kdsim_line_provider *p = provider();
    kdsim_line *line = p ? p->open(name.c_str()) : nullptr;
    if (!line) return I_ERR_NOINTF;
    out = std::make_unique<LineDevice>(*p, line);
    return 0;
}

}  // namespace rsport
