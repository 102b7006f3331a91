/*
 * Models a serial cable as two byte queues, one per direction, plus modem lines, settings and
 * event counters. One mutex guards all of a line's state, and one condition variable serves the
 * waits of both the port and the instrument side. Changes that can end a wait therefore notify
 * every waiter, and each rechecks its own condition. A separate mutex guards the registry that
 * finds lines by name.
 */
#include "kdsim/serial_line.h"

#include <algorithm>
#include <map>

#include "winhost/clock_wait.h"

namespace kdsim {
namespace {

// Function-local statics are built on first use, so a line can be created even during another
// file's static initialisation.
std::mutex &registry_mutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, std::shared_ptr<SerialLine>> &registry() {
    static std::map<std::string, std::shared_ptr<SerialLine>> r;
    return r;
}

}  // namespace

std::shared_ptr<SerialLine> SerialLine::create(const std::string &name) {
    auto line = std::make_shared<SerialLine>();
    std::lock_guard<std::mutex> g(registry_mutex());
    registry()[name] = line;
    return line;
}

std::shared_ptr<SerialLine> SerialLine::find(const std::string &name) {
    std::lock_guard<std::mutex> g(registry_mutex());
    auto it = registry().find(name);
    return it == registry().end() ? nullptr : it->second;
}

// This drops only the registry's share; ports and instruments holding the line keep using it.
void SerialLine::remove(const std::string &name) {
    std::lock_guard<std::mutex> g(registry_mutex());
    registry().erase(name);
}

void SerialLine::changed_locked() { cv_.notify_all(); }

size_t SerialLine::port_read(uint8_t *buf, size_t max) {
    std::lock_guard<std::mutex> g(m_);
    size_t n = std::min(max, to_port_.size());
    std::copy_n(to_port_.begin(), n, buf);
    to_port_.erase(to_port_.begin(), to_port_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

// The result is all or nothing: 0 if the hold outlasts the timeout, otherwise n. Flow control is
// checked once before the bytes are queued, not per byte.
size_t SerialLine::port_write(const uint8_t *buf, size_t n, uint32_t timeout_ms) {
    std::unique_lock<std::mutex> g(m_);
    // A new line has all modem lines off, so with rtscts set a write waits until set_line raises
    // CTS or port_apply turns flow control off.
    auto held = [&] { return settings_.rtscts && !(lines_ & LINE_CTS); };
    if (held()) {
        auto ok = [&] { return !held(); };
        if (!kdh::wait_ms(cv_, g, timeout_ms, ok)) return 0;
    }
    to_inst_.insert(to_inst_.end(), buf, buf + n);
    // The wire_ log keeps what inst_read later removes from the queue, so wire() can return the
    // full history.
    wire_.insert(wire_.end(), buf, buf + n);
    changed_locked();
    return n;
}

size_t SerialLine::port_in_count() {
    std::lock_guard<std::mutex> g(m_);
    return to_port_.size();
}

void SerialLine::port_purge() {
    std::lock_guard<std::mutex> g(m_);
    to_port_.clear();
}

static bool counters_differ(const LineCounters &a, const LineCounters &b) {
    return a.cts != b.cts || a.dsr != b.dsr || a.rng != b.rng || a.dcd != b.dcd || a.brk != b.brk ||
           a.frame != b.frame || a.parity != b.parity || a.overrun != b.overrun;
}

// Counters are compared rather than line levels, so a short pulse is not missed: CTS going on and
// off again leaves the level unchanged but adds 2 to cts.
bool SerialLine::port_wait(uint32_t ms, const LineCounters &seen, bool want_data) {
    std::unique_lock<std::mutex> g(m_);
    return kdh::wait_ms(cv_, g, ms, [&] {
        return (want_data && !to_port_.empty()) || counters_differ(seen, counters_);
    });
}

bool SerialLine::port_apply(const LineSettings &s) {
    std::lock_guard<std::mutex> g(m_);
    if (refuse_) return false;
    settings_ = s;
    // New settings may switch off rtscts, so a writer held in port_write must recheck.
    changed_locked();
    return true;
}

void SerialLine::port_set_dtr(bool on) {
    std::lock_guard<std::mutex> g(m_);
    dtr_ = on;
}
void SerialLine::port_set_rts(bool on) {
    std::lock_guard<std::mutex> g(m_);
    rts_ = on;
}
void SerialLine::port_set_break(bool on) {
    std::lock_guard<std::mutex> g(m_);
    // Only the change from off to on counts, so repeating "on" does not add a break.
    if (on && !break_on_) ++breaks_sent_;
    break_on_ = on;
}

uint32_t SerialLine::port_modem() {
    std::lock_guard<std::mutex> g(m_);
    return lines_;
}

LineCounters SerialLine::port_counters() {
    std::lock_guard<std::mutex> g(m_);
    return counters_;
}

void SerialLine::inst_write(const uint8_t *buf, size_t n) {
    std::lock_guard<std::mutex> g(m_);
    to_port_.insert(to_port_.end(), buf, buf + n);
    changed_locked();
}

size_t SerialLine::inst_read(uint8_t *buf, size_t max, uint32_t timeout_ms, const std::atomic<bool> *cancel) {
    std::unique_lock<std::mutex> g(m_);
    // The wait's result is not needed: after a timeout or a cancel with nothing queued, n becomes
    // 0. Bytes already queued are still delivered when the cancel flag is set.
    kdh::wait_ms(cv_, g, timeout_ms,
                 [&] { return !to_inst_.empty() || (cancel && cancel->load()); });
    size_t n = std::min(max, to_inst_.size());
    std::copy_n(to_inst_.begin(), n, buf);
    to_inst_.erase(to_inst_.begin(), to_inst_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

void SerialLine::inst_wake() {
    // The cancel flag is set outside m_; taking the lock here keeps the notification from slipping
    // between a reader's check of the flag and its sleep.
    std::lock_guard<std::mutex> g(m_);
    cv_.notify_all();
}

void SerialLine::set_line(uint32_t line, bool on) {
    std::lock_guard<std::mutex> g(m_);
    uint32_t before = lines_;
    lines_ = on ? (lines_ | line) : (lines_ & ~line);
    // Only real changes count. With lines_ at 6 (DSR and CTS), turning CTS off leaves 2, so diff
    // is 4 and cts rises by one; turning it off again gives diff 0.
    uint32_t diff = before ^ lines_;
    if (diff & LINE_CTS) ++counters_.cts;
    if (diff & LINE_DSR) ++counters_.dsr;
    if (diff & LINE_DCD) ++counters_.dcd;
    // A ring indicator counts on its trailing edge, as UARTs report it.
    if ((diff & LINE_RI) && !on) ++counters_.rng;
    changed_locked();
}

void SerialLine::inject_break() {
    std::lock_guard<std::mutex> g(m_);
    ++counters_.brk;
    changed_locked();
}

void SerialLine::inject_errors(uint32_t kinds) {
    std::lock_guard<std::mutex> g(m_);
    // The kinds are bits and may be combined: 3 raises both frame and parity by one. No data byte
    // is queued with them.
    if (kinds & ERR_FRAME) ++counters_.frame;
    if (kinds & ERR_PARITY) ++counters_.parity;
    if (kinds & ERR_OVERRUN) ++counters_.overrun;
    changed_locked();
}

void SerialLine::refuse_settings(bool refuse) {
    std::lock_guard<std::mutex> g(m_);
    refuse_ = refuse;
}

LineSettings SerialLine::settings() {
    std::lock_guard<std::mutex> g(m_);
    return settings_;
}
bool SerialLine::dtr() {
    std::lock_guard<std::mutex> g(m_);
    return dtr_;
}
bool SerialLine::rts() {
    std::lock_guard<std::mutex> g(m_);
    return rts_;
}
uint32_t SerialLine::breaks_sent() {
    std::lock_guard<std::mutex> g(m_);
    return breaks_sent_;
}
std::vector<uint8_t> SerialLine::wire() {
    std::lock_guard<std::mutex> g(m_);
    return wire_;
}

}  // namespace kdsim
