/*
 * Plays an IEEE 488 bus between attached devices: asks them what they drive, moves bytes from a
 * source to its listeners and logs the traffic. Devices hold the addressing state; the bus holds
 * at most one byte in flight, the clock and the log, under one recursive mutex that device
 * callbacks can take again. A caller changes its own state first and then calls changed(), which
 * steps the handshake until nothing moves.
 */
#include <algorithm>

#include "kdsim/gpib_bus.h"

namespace kdsim {

namespace {
// Bytes moved by one changed() call at most; a device that wants more
// calls again (every register access does).
constexpr int MAX_STEPS = 65536;
}  // namespace

GpibDevice::~GpibDevice() {
    if (bus_) bus_->detach(this);
}

GpibBus::~GpibBus() {
    // Devices that outlive the bus must not call detach() on it from their destructors.
    for (auto *d : devs_) d->bus_ = nullptr;
}

bool GpibBus::attach(GpibDevice *dev) {
    std::lock_guard<std::recursive_mutex> g(m_);
    if (!dev || dev->bus_) return false;
    dev->bus_ = this;
    devs_.push_back(dev);
    changed();
    return true;
}

void GpibBus::detach(GpibDevice *dev) {
    std::lock_guard<std::recursive_mutex> g(m_);
    auto it = std::find(devs_.begin(), devs_.end(), dev);
    if (it == devs_.end()) return;
    // The device leaves the list before changed() runs, so settling makes no virtual call into an
    // object being destroyed.
    devs_.erase(it);
    dev->bus_ = nullptr;
    if (busy_src_ == dev) busy_ = false, busy_src_ = nullptr;
    changed();
}

uint8_t GpibBus::mgmt_lines() const {
    uint8_t l = 0;
    for (auto *d : devs_) l |= d->drives() & (GPIB_ATN | GPIB_EOI | GPIB_SRQ | GPIB_IFC | GPIB_REN);
    return l;
}

GpibDevice *GpibBus::source(bool atn) const {
    for (auto *d : devs_) {
        if (atn && !(d->drives() & GPIB_ATN)) continue;
        uint8_t b;
        bool e;
        if (d->offer(atn, b, e)) return d;
    }
    return nullptr;
}

// One handshake step; false when nothing can move.
bool GpibBus::step() {
    bool atn = mgmt_lines() & GPIB_ATN;
    auto acceptor = [&](GpibDevice *d, GpibDevice *src) {
        return d != src && d->accepts(atn) && !(atn && (d->drives() & GPIB_ATN));
    };
    // The second half of a transfer: the byte stays in flight until no acceptor holds DAC, and
    // then the source hears sent() and gives it up.
    if (busy_) {
        for (auto *d : devs_)
            if (acceptor(d, busy_src_) && d->holds_dac()) return false;
        busy_ = false;
        GpibDevice *src = busy_src_;
        busy_src_ = nullptr;
        if (src) src->sent();
        return true;
    }
    GpibDevice *src = source(atn);
    if (!src) return false;
    std::vector<GpibDevice *> to;
    for (auto *d : devs_)
        if (acceptor(d, src)) to.push_back(d);
    if (to.empty()) return false;  // NRFD and NDAC both released: no listener
    for (auto *d : to)
        if (!d->ready(atn)) return false;
    uint8_t byte = 0;
    bool eoi = false;
    src->offer(atn, byte, eoi);
    // Set before take(), because devices look at lines() from inside it and must see DAV.
    busy_ = true;
    busy_src_ = src;
    busy_byte_ = byte;
    busy_atn_ = atn;
    busy_eoi_ = eoi;
    record(GpibEvent{byte, atn, eoi, {}});
    for (auto *d : to) d->take(byte, atn, eoi);
    return true;
}

void GpibBus::changed() {
    std::lock_guard<std::recursive_mutex> g(m_);
    // A device callback has come back in while a pass is running. The mark 2 asks the outer loop
    // for one more pass instead of recursing.
    if (depth_ > 0) {
        depth_ = 2;  // the outer call goes on
        return;
    }
    for (int i = 0; i < MAX_STEPS; ++i) {
        depth_ = 1;
        bool moved = step();
        uint8_t l = lines();
        if (l != last_lines_) {
            last_lines_ = l;
            // Index, not iterator: a callback may attach or detach a device and change devs_.
            for (size_t k = 0; k < devs_.size(); ++k) devs_[k]->lines(l);
            moved = true;
        }
        bool again = depth_ == 2;
        depth_ = 0;
        if (!moved && !again) break;
    }
}

void GpibBus::record(GpibEvent &&e) {
    if (log_.size() == kMonitorLimit) log_.pop_front();
    log_.push_back(std::move(e));
}

uint8_t GpibBus::lines() {
    std::lock_guard<std::recursive_mutex> g(m_);
    uint8_t l = mgmt_lines();
    bool atn = l & GPIB_ATN;
    if (busy_) {
        l |= GPIB_DAV;
        if (busy_eoi_) l |= GPIB_EOI;
    }
    for (auto *d : devs_) {
        if (d == busy_src_ || !d->accepts(atn) || (atn && (d->drives() & GPIB_ATN))) continue;
        if (!d->ready(atn)) l |= GPIB_NRFD;
        // An idle listener holds NDAC; during a transfer it does so just while it holds DAC.
        if (!busy_ || d->holds_dac()) l |= GPIB_NDAC;
    }
    return l;
}

uint8_t GpibBus::ppoll() {
    std::lock_guard<std::recursive_mutex> g(m_);
    uint8_t v = 0;
    for (auto *d : devs_) v |= d->ppoll_lines();
    return v;
}

std::vector<GpibEvent> GpibBus::monitor() {
    std::lock_guard<std::recursive_mutex> g(m_);
    return std::vector<GpibEvent>(log_.begin(), log_.end());
}

void GpibBus::clear_monitor() {
    std::lock_guard<std::recursive_mutex> g(m_);
    log_.clear();
}

void GpibBus::note(uint8_t byte, const std::string &what) {
    std::lock_guard<std::recursive_mutex> g(m_);
    record(GpibEvent{byte, false, false, what});
}

void GpibBus::advance_ms(uint32_t ms) {
    std::lock_guard<std::recursive_mutex> g(m_);
    now_ += ms;
    for (size_t k = 0; k < devs_.size(); ++k) devs_[k]->clock(now_);
    // Replies whose time has come can be offered now that now_ has moved.
    changed();
}

uint64_t GpibBus::now_ms() {
    std::lock_guard<std::recursive_mutex> g(m_);
    return now_;
}

void GpibBus::send_ifc(GpibDevice *from) {
    std::lock_guard<std::recursive_mutex> g(m_);
    // sent() is not called for the dropped byte, so a source keeps it unless its own ifc()
    // discards it.
    if (busy_) busy_ = false, busy_src_ = nullptr;  // IFC ends any transfer
    for (size_t k = 0; k < devs_.size(); ++k)
        if (devs_[k] != from) devs_[k]->ifc();
    changed();
}

}  // namespace kdsim
