/*
 * Simulates an addressable instrument: bus commands set its talk and listen state, data bytes go
 * to engine_, and the text that comes back waits in out_ until the instrument may talk. take()
 * splits the two kinds of byte between command() and receive(); offer() and sent() hand out the
 * reply or, in a serial poll, the status byte. Steps that can change the status end in
 * refresh_rqs(), whose result drives() shows as SRQ.
 */
#include "kdsim/gpib_instrument.h"

#include <algorithm>
#include <string>

namespace kdsim {

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;
}

GpibInstrument::GpibInstrument(GpibBus &bus, int primary, int secondary)
    : bus_ref_(bus), primary_(std::clamp(primary, 0, 30)),
      secondary_(secondary < 0 ? -1 : std::min(secondary, 30)) {
    bus.attach(this);
}

GpibInstrument::~GpibInstrument() {
    Lock g(bus_ref_.mutex());
    bus_ref_.detach(this);
}

void GpibInstrument::set_reply_delay_ms(uint32_t ms) {
    Lock g(bus_ref_.mutex());
    delay_ms_ = ms;
}

void GpibInstrument::set_stall_talker(bool on) {
    Lock g(bus_ref_.mutex());
    // The stall also silences serial polls. Once it is lifted, changed() lets a waiting reply go.
    stall_talk_ = on;
    bus_ref_.changed();
}

void GpibInstrument::set_stall_listener(bool on) {
    Lock g(bus_ref_.mutex());
    stall_listen_ = on;
    bus_ref_.changed();
}

bool GpibInstrument::listener() {
    Lock g(bus_ref_.mutex());
    return lads_;
}

bool GpibInstrument::talker() {
    Lock g(bus_ref_.mutex());
    return tads_;
}

bool GpibInstrument::remote() {
    Lock g(bus_ref_.mutex());
    return rem_;
}

size_t GpibInstrument::pending_output() {
    Lock g(bus_ref_.mutex());
    return out_.size() - out_pos_;
}

void GpibInstrument::refresh_rqs() { rqs_ = engine_.update_rqs(mav()); }

uint8_t GpibInstrument::drives() const { return rqs_ ? GPIB_SRQ : 0; }

bool GpibInstrument::offer(bool atn, uint8_t &byte, bool &eoi) {
    if (atn || !tads_ || stall_talk_) return false;
    // In a serial poll the status byte goes out in place of the reply, and sent() leaves out_pos_
    // alone.
    if (spms_) {
        byte = poll_status(mav());
        eoi = false;
        return true;
    }
    // The reply is held until bus time reaches ready_at_; the changed() in advance_ms() then has
    // it offered again.
    if (!mav() || bus_ref_.now_ms() < ready_at_) return false;
    byte = static_cast<uint8_t>(out_[out_pos_]);
    eoi = out_pos_ + 1 == out_.size();
    return true;
}

void GpibInstrument::sent() {
    if (spms_) {
        poll_done(mav());
    } else if (mav() && ++out_pos_ == out_.size()) {
        out_.clear();
        out_pos_ = 0;
    }
    refresh_rqs();
}

void GpibInstrument::take(uint8_t byte, bool atn, bool eoi) {
    if (atn) {
        command(byte);
        return;
    }
    receive(byte, eoi);
    refresh_rqs();
}

void GpibInstrument::receive(uint8_t byte, bool eoi) {
    std::string in(1, static_cast<char>(byte));
    if (eoi && byte != '\n') in.push_back('\n');  // EOI ends the message
    uint32_t delay = 0;
    queue_reply(engine_.feed_nowait(reinterpret_cast<const uint8_t *>(in.data()), in.size(), mav(), &delay), delay);
}

void GpibInstrument::queue_reply(const std::string &text, uint32_t delay_ms) {
    if (text.empty()) return;
    out_ += text;
    // The larger delay wins: 20 ms from the engine and 50 ms set on the instrument give 50. The
    // new time also holds for unsent text already in out_.
    ready_at_ = bus_ref_.now_ms() + std::max(delay_ms, delay_ms_);
}

void GpibInstrument::clear() {
    out_.clear();
    out_pos_ = 0;
    engine_.device_clear();
    cleared();
    refresh_rqs();
}

void GpibInstrument::command(uint8_t byte) {
    uint8_t c = byte & 0x7F;
    if (c >= 0x60) {  // secondary
        // What a secondary means depends on the primary before it. With primary_ 5 and secondary_
        // 2, 0x25 sets lpas_ and 0x62 then sets lads_.
        if (ppc_) {
            ppe_ = c >= 0x70 ? -1 : (c & 0x0F);
        } else if (lpas_) {
            if (c == 0x60 + secondary_) lads_ = true;
        } else if (tpas_) {
            // A secondary for another talker ends this one's turn, while a listener stays
            // addressed because there can be several.
            tads_ = c == 0x60 + secondary_;
        }
        return;
    }
    // A byte below 0x60 ends the wait for a secondary, so these are cleared before the new command
    // is read.
    ppc_ = false;
    lpas_ = tpas_ = false;
    if (c == 0x3F) {
        lads_ = false;
    } else if (c == 0x5F) {
        tads_ = false;
    } else if (c >= 0x20 && c < 0x40) {
        if ((c & 0x1F) == primary_) {
            if (secondary_ < 0) lads_ = true;
            else lpas_ = true;
            if (bus_ref_.lines() & GPIB_REN) rem_ = true;
        }
    } else if (c >= 0x40) {
        if ((c & 0x1F) == primary_) {
            if (secondary_ < 0) tads_ = true;
            else tpas_ = true;
        } else {
            tads_ = false;
        }
    } else {
        switch (c) {
        case 0x01: if (lads_ && !llo_) rem_ = false; break;
        case 0x04: if (lads_) clear(); break;
        case 0x14: clear(); break;
        case 0x05: ppc_ = lads_; break;
        case 0x08: if (lads_) engine_.trigger(); break;
        case 0x09: break;  // TCT: not a controller
        case 0x11: llo_ = true; break;
        case 0x15: ppe_ = -1; break;
        case 0x18: spms_ = true; break;
        case 0x19: spms_ = false; break;
        default:
            bus_ref_.note(byte, "instrument " + std::to_string(primary_) + ": unknown command");
            break;
        }
    }
}

uint8_t GpibInstrument::ppoll_lines() const {
    if (ppe_ < 0) return 0;
    bool sense = ppe_ & 0x08;
    return sense == rqs_ ? static_cast<uint8_t>(1u << (ppe_ & 7)) : 0;
}

// Addressing ends, but queued output and the parallel poll setup stay.
void GpibInstrument::ifc() { lads_ = tads_ = lpas_ = tpas_ = spms_ = ppc_ = false; }

void GpibInstrument::lines(uint8_t state) {
    if (!(state & GPIB_REN)) rem_ = llo_ = false;
}

}  // namespace kdsim
