/*
 * Simulates the register set of a GPIB controller chip as a device on the bus. Register accesses
 * come in through read(), write() and aux(), bus traffic through offer(), sent(), take(), ifc()
 * and lines(), and both sides change the same flags under the bus mutex. One received byte waits
 * in dir_ and one outgoing byte in cdor_. A register access changes the flags, lets the bus settle
 * with changed() and then calls update(), which derives the interrupt level. The engine_ methods
 * move the same two bytes without the registers.
 */
#include "kdsim/gpib_chip.h"

#include <string>

namespace kdsim {

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;
constexpr uint8_t UNL = 0x3F, UNT = 0x5F;

std::string hex(uint8_t v) {
    const char *d = "0123456789abcdef";
    return std::string("0x") + d[v >> 4] + d[v & 15];
}
}  // namespace

GpibChip::GpibChip(GpibBus &bus) : bus_ref_(bus) { bus.attach(this); }

GpibChip::~GpibChip() {
    Lock g(bus_ref_.mutex());
    bus_ref_.detach(this);
}

// The INT0_INT1 bit is derived from int1_, not stored, so reading offset 0 does not clear it while
// int1_ holds anything.
uint8_t GpibChip::int0_view() const { return static_cast<uint8_t>(int0_ | (int1_ ? INT0_INT1 : 0)); }

uint8_t GpibChip::read(unsigned offset) {
    Lock g(bus_ref_.mutex());
    uint8_t v = 0xFF;
    switch (offset) {
    case 0:
        v = int0_view();
        int0_ = 0;
        break;
    case 1:
        v = int1_;
        int1_ = 0;
        break;
    case 2:
        v = static_cast<uint8_t>((rem_ ? ADSR_REM : 0) | (llo_ ? ADSR_LLO : 0) |
                                 ((bus_ref_.lines() & GPIB_ATN) ? ADSR_ATN : 0) |
                                 ((lads_ || lon_) ? ADSR_LADS : 0) | ((tads_ || ton_) ? ADSR_TADS : 0));
        break;
    case 3:
        v = bus_ref_.lines();
        break;
    case 6:
        // With rpp_ set this is the live parallel poll; otherwise it is the command byte that
        // unc() saved.
        v = rpp_ ? bus_ref_.ppoll() : cptr_;
        break;
    case 7:
        v = dir_;
        if (dir_full_) {
            dir_full_ = false;
            // Hold-off keeps ready() false after the byte is read: hdfa_ for every byte, hdfe_ for
            // a byte that came with END. Auxiliary command 0x02 lifts it.
            if (hdfa_ || (hdfe_ && last_end_)) holdoff_ = true;
        }
        break;
    default:
        bus_ref_.note(static_cast<uint8_t>(offset), "chip: read of an unused offset");
        break;
    }
    // v is already taken, so a new byte that lands in dir_ during changed() does not alter the
    // answer.
    bus_ref_.changed();
    update();
    return v;
}

void GpibChip::write(unsigned offset, uint8_t value) {
    Lock g(bus_ref_.mutex());
    switch (offset) {
    case 0: imr0_ = value; break;
    case 1: imr1_ = value; break;
    case 3: aux(value); break;
    case 4: adr_ = value; break;
    case 5: spmr_ = value; break;
    case 6: ppr_ = value; break;
    case 7:
        cdor_ = value;
        cdor_full_ = true;
        // feoi_ marks just the next byte, so it is used up here.
        cdor_eoi_ = feoi_;
        feoi_ = false;
        int0_ &= static_cast<uint8_t>(~INT0_BO);
        could_send_ = false;
        break;
    default:
        bus_ref_.note(value, "chip: write to an unused offset " + std::to_string(offset));
        break;
    }
    bus_ref_.changed();
    update();
}

// Masks, addresses, poll registers and the controller state stay as they are. swrst_ stays set too
// until aux() gets 0x00 without the top bit, and meanwhile the chip neither offers nor accepts
// bytes.
void GpibChip::soft_reset() {
    int0_ = int1_ = 0;
    lon_ = ton_ = lads_ = tads_ = rem_ = llo_ = false;
    dir_full_ = last_end_ = cdor_full_ = cdor_eoi_ = feoi_ = false;
    holdoff_ = dac_hold_ = false;
    spms_ = sending_stb_ = pts_ = tct_pending_ = false;
    cptr_ = 0;
    could_send_ = false;
}

void GpibChip::aux(uint8_t v) {
    // Bit 7 says set or clear for the switch commands: 0x83 sets hdfa_, 0x03 clears it.
    bool cs = v & 0x80;
    switch (v & 0x7F) {
    case 0x00:
        swrst_ = cs;
        if (cs) soft_reset();
        break;
    case 0x01:
        if (cs) dac_hold_ = false;
        break;
    case 0x02: holdoff_ = false; break;
    case 0x03: hdfa_ = cs; break;
    case 0x04: hdfe_ = cs; break;
    case 0x08: feoi_ = true; break;
    case 0x09: lon_ = cs; break;
    case 0x0A: ton_ = cs; break;
    case 0x0B:
        if (cic_) atn_ = false;
        break;
    case 0x0C:
    case 0x0D:
        if (cic_) atn_ = true;
        break;
    case 0x0E: rpp_ = cs; break;
    case 0x0F:
        if (!sysctl_) {
            bus_ref_.note(v, "chip: sic without system controller");
            break;
        }
        ifc_ = cs;
        if (cs) {
            // send_ifc() skips its sender, so the chip clears its own addressing. ifc_ stays up
            // until the command comes again with bit 7 clear.
            lads_ = tads_ = spms_ = false;
            cic_ = atn_ = true;
            bus_ref_.send_ifc(this);
        }
        break;
    case 0x10:
        if (!sysctl_) {
            bus_ref_.note(v, "chip: sre without system controller");
            break;
        }
        ren_ = cs;
        break;
    case 0x11:
        // TCT alone does not move control: command() notes it while the chip is talker, and the
        // chip takes charge when the host accepts here.
        if (tct_pending_) {
            tct_pending_ = false;
            cic_ = atn_ = true;
        }
        break;
    case 0x12: cic_ = atn_ = false; break;
    case 0x13: dai_ = cs; break;
    case 0x14: pts_ = true; break;
    case 0x15: stdl_ = cs; break;
    case 0x16: shdw_ = cs; break;
    case 0x17: vstdl_ = cs; break;
    default:
        bus_ref_.note(v, "chip: unknown auxiliary command " + hex(v));
        break;
    }
}

void GpibChip::set_lads(bool on, bool by_command) {
    // A change raises INT0_MAC, so being addressed twice gives one. ifc() writes lads_ directly
    // and raises none.
    if (lads_ != on && by_command) int0_ |= INT0_MAC;
    lads_ = on;
}

void GpibChip::set_tads(bool on, bool by_command) {
    if (tads_ != on && by_command) int0_ |= INT0_MAC;
    tads_ = on;
}

void GpibChip::set_rem(bool on) {
    if (rem_ != on) int0_ |= INT0_RLC;
    rem_ = on;
}

void GpibChip::unc(uint8_t c) {
    // The byte is kept for offset 6, and dac_hold_ stays set so the host can read it before
    // auxiliary command 0x81 clears the hold.
    cptr_ = c;
    int1_ |= INT1_UNC;
    dac_hold_ = true;
}

// A command byte from another controller.
void GpibChip::command(uint8_t byte) {
    uint8_t c = byte & 0x7F;
    uint8_t me = adr_ & 0x1F;
    bool pass = pts_;
    // pts_ covers a single command byte: armed by auxiliary command 0x14, it sends a secondary
    // that follows to unc(), and any other command byte uses it up.
    pts_ = false;
    if (c >= 0x60) {
        if (pass) unc(byte);
        return;
    }
    if (c >= 0x20 && c < 0x40) {
        if (c == UNL) {
            set_lads(false, true);
        } else if ((c & 0x1F) == me && !(adr_ & 0x20)) {
            // Bit 0x20 of adr_ disables listening and 0x40 talking. With adr_ 5 the listen address
            // is 0x25 and the talk address 0x45.
            set_lads(true, true);
            int1_ |= INT1_MA;
            dac_hold_ = true;
            if (bus_ref_.lines() & GPIB_REN) set_rem(true);
        }
        return;
    }
    if (c >= 0x40) {
        if (c != UNT && (c & 0x1F) == me && !(adr_ & 0x40)) {
            set_tads(true, true);
            int1_ |= INT1_MA;
            dac_hold_ = true;
        } else {
            // There is one talker at a time: another device's talk address ends this one's turn,
            // as UNT does.
            set_tads(false, true);
        }
        return;
    }
    switch (c) {
    case 0x01:  // GTL
        if (lads_) set_rem(false);
        break;
    case 0x04:  // SDC
        if (lads_) int1_ |= INT1_DCAS, dac_hold_ = true;
        break;
    case 0x14:  // DCL
        int1_ |= INT1_DCAS;
        dac_hold_ = true;
        break;
    case 0x05:  // PPC
        if (lads_) unc(byte);
        break;
    case 0x08:  // GET
        if (lads_) int1_ |= INT1_GET, dac_hold_ = true;
        break;
    case 0x09:  // TCT
        if (tads_) tct_pending_ = true;
        unc(byte);
        break;
    case 0x11:  // LLO
        if (!llo_) int0_ |= INT0_RLC;
        llo_ = true;
        break;
    case 0x15:  // PPU
        unc(byte);
        break;
    case 0x18: spms_ = true; break;
    case 0x19: spms_ = false; break;
    default:
        bus_ref_.note(byte, "chip: unknown command " + hex(byte));
        break;
    }
}

uint8_t GpibChip::drives() const {
    uint8_t l = 0;
    if (cic_ && atn_) l |= GPIB_ATN;
    if (cic_ && rpp_) l |= GPIB_ATN | GPIB_EOI;
    if (ifc_) l |= GPIB_IFC;
    if (ren_) l |= GPIB_REN;
    if (!cic_ && (spmr_ & 0x40)) l |= GPIB_SRQ;
    return l;
}

bool GpibChip::offer(bool atn, uint8_t &byte, bool &eoi) {
    if (swrst_) return false;
    if (atn) {
        sending_stb_ = false;
        if (!(cic_ && atn_ && cdor_full_)) return false;
        byte = cdor_;
        eoi = false;
        return true;
    }
    if (!(tads_ || ton_ || engine_talker_)) return false;
    // Remembered for sent(), which must know whether the status byte or cdor_ has gone out.
    sending_stb_ = spms_ && tads_;
    if (sending_stb_) {
        byte = spmr_;
        eoi = false;
        return true;
    }
    if (!cdor_full_) return false;
    byte = cdor_;
    eoi = cdor_eoi_;
    return true;
}

void GpibChip::sent() {
    if (sending_stb_) {
        sending_stb_ = false;
        if (spmr_ & 0x40) {
            int0_ |= INT0_SPAS;
            // The poll has answered the request: a status of 0x41 becomes 0x01 and drives() lets
            // go of SRQ.
            spmr_ &= static_cast<uint8_t>(~0x40);
        }
    } else {
        cdor_full_ = false;
        int0_ |= INT0_BO;
        could_send_ = true;
    }
    update();
}

bool GpibChip::accepts(bool atn) const {
    if (swrst_) return false;
    return atn || lads_ || lon_;
}

// Commands are taken even while data waits; a data byte must find dir_ empty and no hold-off.
bool GpibChip::ready(bool atn) const { return atn || (!dir_full_ && !holdoff_); }

void GpibChip::take(uint8_t byte, bool atn, bool eoi) {
    if (atn) {
        command(byte);
    } else {
        dir_ = byte;
        dir_full_ = true;
        last_end_ = eoi;
        int0_ |= INT0_BI;
        if (eoi) int0_ |= INT0_END;
    }
    update();
}

uint8_t GpibChip::ppoll_lines() const { return cic_ ? 0 : ppr_; }

void GpibChip::ifc() {
    lads_ = tads_ = spms_ = tct_pending_ = false;
    dac_hold_ = false;
    if (cic_) cic_ = atn_ = false;
    int1_ |= INT1_IFC;
    update();
}

void GpibChip::lines(uint8_t state) {
    bool srq = state & GPIB_SRQ;
    // Works on the rising edge. srq_line_ follows even when lose_srq_ is set, so a lost edge is
    // not reported later.
    if (srq && !srq_line_ && cic_ && !lose_srq_) int1_ |= INT1_SRQ;
    srq_line_ = srq;
    if (!(state & GPIB_REN)) {
        set_rem(false);
        llo_ = false;
    }
    update(state);
}

bool GpibChip::can_send(uint8_t lines) const {
    if (swrst_ || cdor_full_) return false;
    if (cic_ && atn_) return true;
    // During a serial poll the addressed talker sends spmr_, so a byte for cdor_ is not asked for.
    return (tads_ || ton_ || engine_talker_) && !(lines & GPIB_ATN) && !spms_;
}

void GpibChip::update() { update(bus_ref_.lines()); }

void GpibChip::update(uint8_t lines) {
    bool can = can_send(lines);
    // INT0_BO marks the moment sending becomes possible, so clearing it by a read of offset 0 does
    // not bring it back at once.
    if (can && !could_send_) int0_ |= INT0_BO;
    could_send_ = can;
    bool level = !dai_ && ((int0_view() & imr0_) || (int1_ & imr1_));
    if (level != irq_) {
        // Stored before the callback, which runs under the bus mutex and may come back in through
        // a register access.
        irq_ = level;
        if (irq_cb_) irq_cb_(level);
    }
}

bool GpibChip::engine_take(uint8_t &byte, bool &end) {
    Lock g(bus_ref_.mutex());
    if (!dir_full_ || swrst_) return false;
    byte = dir_;
    end = last_end_;
    dir_full_ = false;
    // The byte leaves without a status read, so its INT0_BI is withdrawn here.
    int0_ &= static_cast<uint8_t>(~INT0_BI);
    if (hdfa_ || (hdfe_ && last_end_)) holdoff_ = true;
    bus_ref_.changed();
    update();
    return true;
}

bool GpibChip::engine_put(uint8_t byte) {
    Lock g(bus_ref_.mutex());
    // While the chip drives ATN, a byte in cdor_ would go out as a command.
    if (cdor_full_ || !can_send(bus_ref_.lines()) || (cic_ && atn_)) return false;
    cdor_ = byte;
    cdor_full_ = true;
    cdor_eoi_ = false;
    int0_ &= static_cast<uint8_t>(~INT0_BO);
    could_send_ = false;
    bus_ref_.changed();
    update();
    return true;
}

bool GpibChip::engine_put_done() {
    Lock g(bus_ref_.mutex());
    return !cdor_full_;
}

void GpibChip::set_engine_talker(bool on) {
    Lock g(bus_ref_.mutex());
    engine_talker_ = on;
    bus_ref_.changed();
    update();
}

void GpibChip::set_system_controller(bool on) {
    Lock g(bus_ref_.mutex());
    sysctl_ = on;
}

bool GpibChip::system_controller() {
    Lock g(bus_ref_.mutex());
    return sysctl_;
}

bool GpibChip::controller_in_charge() {
    Lock g(bus_ref_.mutex());
    return cic_;
}

bool GpibChip::irq() {
    Lock g(bus_ref_.mutex());
    return irq_;
}

void GpibChip::set_irq_callback(std::function<void(bool)> cb) {
    Lock g(bus_ref_.mutex());
    irq_cb_ = std::move(cb);
}

void GpibChip::set_lose_srq(bool on) {
    Lock g(bus_ref_.mutex());
    lose_srq_ = on;
}

}  // namespace kdsim
