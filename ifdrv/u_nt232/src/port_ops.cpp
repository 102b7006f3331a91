// Serial operations of the port object: parameters, status, control
// lines, break, reset, and the byte reader and writer.  The caller holds
// the Port mutex.
#include <algorithm>
#include <cstring>

#include "config_store.h"
#include "driver_state.h"
#include "host.h"
#include "ierrno.h"
#include "port.h"
#include "rsport_codes.h"
#include "winhost/clock_wait.h"

namespace rsport {
namespace {

constexpr const char *DTR_MSG = "RSPORT32: Cannot change DTR when being used for handshake.";
constexpr const char *RTS_MSG = "RSPORT32: Cannot change RTS when being used for handshake.";

}  // namespace

// The line bits come from the control-line state every time, so that a
// settings change never brings back a line dropped by hand.
int Port::apply_settings(serial_settings &s) {
    set_line_bits(s, rec_->ctrl_lines);
    // The line bits were written into s itself, so the copy that set_param stores afterwards
    // matches what the device was given.
    return dev_->apply(s) ? 0 : I_ERR_PARAM;
}

// Changes are made on a copy and reach the shared record only once the device has accepted them.
// The end-condition and I_SERIAL_CTRL12 codes concern the record alone and return early.
int Port::set_param(int32_t code, int32_t value) {
    port_record &r = *rec_;
    serial_settings s = r.settings;
    serial_settings kept = s;
    int32_t flow = r.flow_mode;
    switch (code) {
    case I_SERIAL_BAUD:
        if (value <= 0) return I_ERR_PARAM;
        s.baud = static_cast<uint32_t>(value);
        break;
    case I_SERIAL_PARITY: {
        // Indexed by request code, whose order differs from the stored codes. Request 5 also means
        // no parity, so it reads back as 0 from get_status.
        static const uint8_t codes[] = {SP_NONE, SP_EVEN, SP_ODD, SP_MARK, SP_SPACE, SP_NONE};
        if (value < 0 || value > 5) return I_ERR_PARAM;
        s.parity = codes[value];
        if (s.parity == SP_NONE) s.flags &= ~SS_PARITY_CHECK;
        else s.flags |= SS_PARITY_CHECK;
        break;
    }
    case I_SERIAL_STOP:
        if (value != 1 && value != 2) return I_ERR_PARAM;
        // With 5 data bits the longer stop is one and a half bits, otherwise two. get_status
        // reports 2 for both.
        s.stop_bits = value == 1 ? SB_ONE : (s.data_bits == 5 ? SB_ONE_HALF : SB_TWO);
        break;
    case I_SERIAL_WIDTH:
        if (value < 5 || value > 8) return I_ERR_PARAM;
        s.data_bits = static_cast<uint8_t>(value);
        // Keeps the stop length valid for the new width: going from 8 to 5 data bits turns two
        // stop bits into one and a half, and going back restores two.
        if (s.stop_bits != SB_ONE) s.stop_bits = value == 5 ? SB_ONE_HALF : SB_TWO;
        break;
    case I_SERIAL_FLOW_CTRL:
        // An unknown flow mode is ignored and reported as success, unlike bad values of the other
        // codes.
        if (value < FLOW_NONE || value > FLOW_DTRDSR) return 0;
        flow = value;
        apply_flow_mode(s, flow, r.ctrl_lines);
        break;
    case I_SERIAL_RESET: return reset();
    case I_SERIAL_READ_EOI:
        // At least one bit of the mask must be set; other bits are stored with it unchecked.
        if (!(value & 0x700)) return I_ERR_PARAM;
        r.read_end = value;
        return 0;
    case I_SERIAL_WRITE_EOI:
        if (!(value & 0x600)) return I_ERR_PARAM;
        r.write_end = value;
        return 0;
    case I_SERIAL_CTRL12: r.ctrl12 = value; return 0;
    case I_SERIAL_READ_BUFSZ: {
        if (value < 1 || value > 32768) return I_ERR_PARAM;
        // The device queue is at most 32,768 bytes, 1024 on the 95 family.
        int32_t size = get_platform() == 2 ? std::min<int32_t>(value, 1024) : value;
        // Both limits are a quarter of the size actually used. A request for 4096 gives limits of
        // 1024, but on platform 2 the size becomes 1024 and the limits 256.
        s.xon_limit = static_cast<uint16_t>(size / 4);
        s.xoff_limit = static_cast<uint16_t>(size / 4);
        if (apply_settings(s) != 0) {
            apply_settings(kept);
            return I_ERR_PARAM;
        }
        r.settings = s;
        r.inbuf_size = size;
        return 0;
    }
    default: return I_ERR_PARAM;
    }
    if (apply_settings(s) != 0) {
        // Puts the former settings back on the device, so that it stays in step with the record,
        // which has not been changed.
        apply_settings(kept);
        return I_ERR_PARAM;
    }
    r.settings = s;
    r.flow_mode = flow;
    return 0;
}

int Port::get_status(int32_t code, int32_t &out) {
    port_record &r = *rec_;
    const serial_settings &s = r.settings;
    switch (code) {
    case I_SERIAL_BAUD: out = static_cast<int32_t>(s.baud); return 0;
    case I_SERIAL_PARITY: {
        static const int32_t codes[] = {0, 2, 1, 3, 4};  // block code -> request code
        out = s.parity <= SP_SPACE ? codes[s.parity] : -1;
        return 0;
    }
    case I_SERIAL_STOP:
        out = s.stop_bits == SB_ONE ? 1 : (s.stop_bits <= SB_TWO ? 2 : -1);
        return 0;
    case I_SERIAL_WIDTH: out = (s.data_bits >= 5 && s.data_bits <= 8) ? s.data_bits : -1; return 0;
    case I_SERIAL_FLOW_CTRL: out = r.flow_mode; return 0;
    case I_SERIAL_MSL: {
        uint32_t lines = dev_->modem();
        // modem_changed adds bits to this field under the Event mutex, possibly in another
        // process. Reading and clearing under the same mutex keeps a change from being lost in
        // between. Each change is therefore reported once.
        if (!take_mutex(event_mutex_, EVENT_MUTEX_BOUND)) return I_ERR_OS;
        out = static_cast<int32_t>(lines) | r.modem_changes;
        r.modem_changes = 0;
        ReleaseMutex(event_mutex_);
        return 0;
    }
    case I_SERIAL_STAT: {
        uint32_t waiting = bytes_waiting();  // collects the errors first
        // Bit 0 tells that bytes wait in the device or the receive buffer. The error bits are
        // cleared by this read, so a second one shows only newer errors.
        out = r.rx_errors | 0x20 | (waiting ? 1 : 0);
        r.rx_errors = 0;
        return 0;
    }
    case I_SERIAL_READ_EOI: out = r.read_end; return 0;
    case I_SERIAL_WRITE_EOI: out = r.write_end; return 0;
    case I_SERIAL_CTRL12: out = r.ctrl12; return 0;
    case I_SERIAL_READ_BUFSZ: out = r.inbuf_size; return 0;
    case I_SERIAL_READ_DAV: out = static_cast<int32_t>(bytes_waiting()); return 0;
    default: return I_ERR_PARAM;
    }
}

bool Port::line_in_handshake(int32_t mask) {
    if ((mask & I_SERIAL_DTR) && rec_->flow_mode == FLOW_DTRDSR) {
        put_msg(DTR_MSG);
        return true;
    }
    if ((mask & I_SERIAL_RTS) && rec_->flow_mode == FLOW_RTSCTS) {
        put_msg(RTS_MSG);
        return true;
    }
    return false;
}

// A mask naming both lines is refused as a whole if either belongs to the handshake. The record
// follows only after the device has obeyed, and apply_settings later relies on it.
int Port::set_lines(int32_t mask, bool on) {
    mask &= I_SERIAL_DTR | I_SERIAL_RTS;
    if (!mask) return I_ERR_PARAM;
    if (line_in_handshake(mask)) return I_ERR_IO;
    if (!dev_->set_lines(mask, on)) return I_ERR_IO;
    rec_->ctrl_lines = on ? (rec_->ctrl_lines | mask) : (rec_->ctrl_lines & ~mask);
    return 0;
}

// Answers from the remembered state, not from the device, and for exactly one line: a mask with
// both is refused.
int Port::get_line(int32_t mask, int32_t &out) {
    if (mask != I_SERIAL_DTR && mask != I_SERIAL_RTS) return I_ERR_PARAM;
    out = (rec_->ctrl_lines & mask) ? 1 : 0;
    return 0;
}

int Port::pulse_line(int32_t mask) {
    if (int err = set_lines(mask, false)) return err;
    sleep_ms(10);
    return set_lines(mask, true);
}

uint32_t break_duration_ms(uint32_t baud) {
    // The rate is raised to at least 1 to avoid dividing by zero. 300 baud gives 333 ms, 9600
    // gives 10, and 110 would give 909 but is held to 500.
    return std::clamp<uint32_t>(100000 / std::max<uint32_t>(baud, 1), 10, 500);
}

void Port::send_break() {
    dev_->set_break(true);
    sleep_ms(break_duration_ms(rec_->settings.baud));
    dev_->set_break(false);
}

// Parks the comm-event thread, empties the device and the record, raises the free lines, then
// restarts the thread from a new baseline. It also starts the thread for a first opener, whose
// object begins in PAUSE.
int Port::reset() {
    {
        std::unique_lock<std::mutex> g(m_);
        if (mode_ == STOP) return I_ERR_IO;  // destroyed: an operation still in flight
        mode_ = PAUSE;
        watch_ = 0;
        cv_.notify_all();
        // The wait lets go of m_, so destroy may run meanwhile; hence mode_ is looked at again
        // afterwards.
        bool acked = kdh::wait_ms(cv_, g, PAUSE_ACK_BOUND, [&] { return paused_ || mode_ == STOP; });
        if (mode_ == STOP) return I_ERR_IO;
        // The thread did not park in time: it is set running again and nothing has been purged.
        if (!acked) {
            mode_ = RUN;
            watch_ = WATCH_ALL;
            cv_.notify_all();
            return I_ERR_OS;
        }
    }
    dev_->purge();
    port_record &r = *rec_;
    r.rx_count = 0;
    r.rx_pos = 0;
    if (take_mutex(event_mutex_, EVENT_MUTEX_BOUND)) {
        r.dav_state = 0;
        r.modem_changes = 0;
        ReleaseMutex(event_mutex_);
    }
    r.rx_errors = 0;
    r.ctrl_lines = I_SERIAL_DTR | I_SERIAL_RTS;
    // Lines driven by the handshake are left alone: under FLOW_RTSCTS only DTR is raised here.
    int32_t free_lines = (r.flow_mode == FLOW_DTRDSR ? 0 : I_SERIAL_DTR) | (r.flow_mode == FLOW_RTSCTS ? 0 : I_SERIAL_RTS);
    dev_->set_lines(free_lines, true);
    std::lock_guard<std::mutex> g(m_);
    // Must come before mode_ becomes RUN, because the thread copies the baseline as it wakes.
    // Otherwise line changes made by the reset itself would be reported as events.
    take_baseline();
    // destroy may have run while m_ was free; setting RUN now would revive a thread that was told
    // to stop.
    if (mode_ == STOP) return I_ERR_IO;
    mode_ = RUN;
    watch_ = WATCH_ALL;
    cv_.notify_all();
    return 0;
}

// An error is a counter that differs from the last look, however far it moved. Bits pile up in the
// record until I_SERIAL_STAT is read. Parity and overrun share one bit, and a break alone posts no
// EV_RXERR.
void Port::collect_errors() {
    DeviceCounters now = dev_->counters();
    uint32_t bits = 0;
    if (now.frame != err_seen_.frame) bits |= RXERR_FRAMING;
    if (now.brk != err_seen_.brk) bits |= RXERR_BREAK;
    if (now.parity != err_seen_.parity || now.overrun != err_seen_.overrun) bits |= RXERR_PARITY;
    err_seen_ = now;
    rec_->rx_errors |= static_cast<int32_t>(bits);
    if (bits & ~RXERR_BREAK) post(EV_RXERR, static_cast<int32_t>(bits & (RXERR_PARITY | RXERR_FRAMING)));
}

uint32_t Port::bytes_waiting() {
    collect_errors();
    // Bytes already fetched into the record still count as waiting. A negative count in the shared
    // record is taken as 0.
    return static_cast<uint32_t>(dev_->in_queue()) + static_cast<uint32_t>(std::max(rec_->rx_count, 0));
}

int Port::read_direct(uint8_t *dst, uint32_t max, uint32_t deadline, const std::atomic<bool> &stop,
                      uint32_t &got) {
    got = 0;
    if (gone() || stop) return I_ERR_IO;  // closed under the read
    if (std::memcmp(&rec_->settings, &seen_settings_, sizeof seen_settings_) != 0) {
        seen_settings_ = rec_->settings;
        dev_->settings_changed();
    }
    // After a read that emptied the device, bytes are awaited before the
    // next read rather than asked for in vain.
    bool wait_first = drained_;
    for (;;) {
        if (wait_first) {
            // The result is not needed: after a failed wait the read below reports the failure.
            dev_->wait(vorba_time_left(tick(), deadline), dev_->counters(), true);  // at most 20 ms
            if (gone() || stop) return I_ERR_IO;
        }
        size_t n = 0;
        if (!dev_->read(dst, max, n)) {
            collect_errors();
            return I_ERR_IO;
        }
        if (n > 0) {
            got = static_cast<uint32_t>(n);
            // A short read means the device was emptied: 10 bytes of 64 make the next call wait
            // first, while a full 64 make it read at once.
            drained_ = n < max;
            return 0;
        }
        // Checked only after an empty read, so bytes already queued are returned even when the
        // deadline has passed.
        if (vorba_time_left(tick(), deadline) == 0) return I_ERR_TIMEOUT;
        wait_first = true;
    }
}

int Port::fill(uint32_t deadline, const std::atomic<bool> &stop, const uint8_t *&chunk, uint32_t &avail) {
    port_record &r = *rec_;
    // The record is shared, so position and count are checked before use. A pair that runs past
    // the buffer is dropped like an empty one and bytes are fetched anew. If that fails, the
    // buffer stays empty.
    if (r.rx_count <= 0 || r.rx_pos < 0 || r.rx_pos + r.rx_count > RX_BUF_SIZE) {
        r.rx_count = 0;
        r.rx_pos = 0;
        uint32_t got = 0;
        if (int err = read_direct(r.rx_buf, RX_BUF_SIZE, deadline, stop, got)) return err;
        r.rx_count = static_cast<int32_t>(got);
    }
    // Points into the shared record, so the bytes hold only until the next fetch and while the
    // caller keeps the Port mutex.
    chunk = r.rx_buf + r.rx_pos;
    avail = static_cast<uint32_t>(r.rx_count);
    return 0;
}

// n must not exceed what fill() reported, as nothing is checked here. Once the count reaches 0,
// the next fill() starts again at position 0.
void Port::consume(uint32_t n) {
    rec_->rx_pos += static_cast<int32_t>(n);
    rec_->rx_count -= static_cast<int32_t>(n);
}

uint32_t Port::buffered() const {
    const port_record &r = *rec_;
    bool sound = r.rx_count > 0 && r.rx_pos >= 0 && r.rx_pos + r.rx_count <= RX_BUF_SIZE;
    return sound ? static_cast<uint32_t>(r.rx_count) : 0;
}

int Port::write_bytes(const uint8_t *buf, uint32_t n, uint32_t deadline, uint32_t &sent) {
    size_t done = 0;
    sent = 0;
    if (gone()) return I_ERR_IO;
    // The flow mode is the port's, whichever process applied it.
    bool dsr_hold = (rec_->settings.flags & SS_DSR_OUTFLOW) != 0;
    int err = dev_->write(buf, n, vorba_time_left(tick(), deadline), dsr_hold, done);
    // Set before the error is returned, so the caller learns how much went out even on a timeout.
    sent = static_cast<uint32_t>(done);
    if (err) return err;
    // Reports a timeout even if every byte was sent, when the deadline passed meanwhile. A
    // deadline of 0 skips this check.
    if (deadline != 0 && vorba_time_left(tick(), deadline) == 0) return I_ERR_TIMEOUT;
    return 0;
}

}  // namespace rsport
