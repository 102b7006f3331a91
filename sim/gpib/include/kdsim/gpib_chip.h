// The GPIB controller chip of the simulated ISA card: eight 8-bit
// registers on one bus (kdsim/gpib_bus.h).
//
// Read offsets: 0 INT0, 1 INT1, 2 ADSR, 3 BSR, 6 CPTR, 7 DIR.
// Write offsets: 0 IMR0, 1 IMR1, 3 AUXCR, 4 ADR, 5 SPMR, 6 PPR, 7 CDOR.
// Any other offset (or read 4, 5, write 2) reads 0xFF, is noted in the bus
// monitor and otherwise ignored, as is an unknown auxiliary command.
//
// INT0: 0x40 INT1 pending, 0x20 BI, 0x10 BO, 0x08 END, 0x04 SPAS, 0x02 RLC,
//       0x01 MAC.  INT1: 0x80 GET, 0x20 UNC, 0x08 DCAS, 0x04 MA, 0x02 SRQ,
//       0x01 IFC.  ADSR: 0x80 REM, 0x40 LLO, 0x20 ATN, 0x04 LADS, 0x02 TADS.
//       BSR: the bus lines (GpibLine bits).
// Reading INT0 or INT1 clears its bits.  The interrupt output is
// (INT0 & IMR0) | (INT1 & IMR1), off while dai is on.
//
// Where the chip's own description leaves a point open this model says:
//  - INT0 0x40 is not latched: it reads 1 while INT1 holds any bit, masked
//    or not, and goes when INT1 is read.
//  - swrst set clears INT0, INT1, the addressed and listen/talk-only state,
//    REM, LLO, DIR, CDOR, feoi, the RFD and DAC holdoffs, serial-poll mode,
//    pts, a pending TCT and CPTR; it keeps IMR0, IMR1, ADR, SPMR, PPR, the
//    hdfa/hdfe/t1 settings and the controller state (controller in charge,
//    ATN, IFC, REN, rpp).  While swrst is set the chip takes no part in the
//    handshake.  The chip starts out of reset.
//  - lon and ton change LADS and TADS without MAC (MAC reports addressing
//    by another controller only); ton sets BO when CDOR is empty.
//  - sic drives IFC and makes the chip controller in charge (with ATN)
//    only as system controller; sre drives REN only as system controller;
//    otherwise both are noted and ignored.  The chip's own IFC does not
//    set INT1 IFC.
//  - rqc takes control only after a TCT received while addressed to talk.
//  - The chip does not act on the command bytes it sends itself.
//  - INT1 SRQ is set on a rising edge of SRQ while controller in charge.
//  - After PPC, pts lets the next secondary (PPE/PPD) through as UNC.
//  - BO sets when the chip becomes able to send (controller with ATN, or
//    active talker) with CDOR empty, and when a byte completed; writing
//    CDOR clears it.
//  - The card's FPGA engines reach DIR and CDOR beside the registers
//    (engine_take, engine_put): taking a byte is a DIR read that also
//    clears BI (END stays in INT0 for the driver), handing one over is a
//    CDOR write without EOI.
//
// Threads: every entry takes the bus mutex; the interrupt callback runs
// with it held on the thread whose access changed the level.
#pragma once

#include <cstdint>
#include <functional>

#include "kdsim/gpib_bus.h"

namespace kdsim {

class GpibChip : public GpibDevice {
public:
    enum : uint8_t { INT0_INT1 = 0x40, INT0_BI = 0x20, INT0_BO = 0x10, INT0_END = 0x08,
                     INT0_SPAS = 0x04, INT0_RLC = 0x02, INT0_MAC = 0x01 };
    enum : uint8_t { INT1_GET = 0x80, INT1_UNC = 0x20, INT1_DCAS = 0x08, INT1_MA = 0x04,
                     INT1_SRQ = 0x02, INT1_IFC = 0x01 };
    enum : uint8_t { ADSR_REM = 0x80, ADSR_LLO = 0x40, ADSR_ATN = 0x20, ADSR_LADS = 0x04,
                     ADSR_TADS = 0x02 };

    // Attaches itself to bus, which must outlive it.
    explicit GpibChip(GpibBus &bus);
    ~GpibChip() override;

    // Register access; offset 0-7 (others are noted and ignored).
    uint8_t read(unsigned offset);
    void write(unsigned offset, uint8_t value);

    // The card's system-controller strap.
    void set_system_controller(bool on);
    bool system_controller();
    // Controller in charge (the card's active-controller bit).
    bool controller_in_charge();
    // The interrupt output level, and a callback on every change (may be
    // empty; runs under the bus mutex).
    bool irq();
    void set_irq_callback(std::function<void(bool)> cb);

    // Fault: SRQ rises without INT1 SRQ (a lost service request event).
    void set_lose_srq(bool on);

    // The card's engines.  engine_take: the byte DIR holds (true, with
    // whether it came with EOI), released as a DIR read releases it;
    // false when DIR is empty.  engine_put: the byte into CDOR (true) when
    // CDOR is empty and the chip may send data, else false.  While
    // set_engine_talker is on the chip sends data bytes as talker with ton
    // off (the fast handshake drives the lines itself).  Any thread.
    bool engine_take(uint8_t &byte, bool &end);
    bool engine_put(uint8_t byte);
    // Whether CDOR is empty again (the last byte handed over is done).
    bool engine_put_done();
    void set_engine_talker(bool on);

    // GpibDevice
    uint8_t drives() const override;
    bool offer(bool atn, uint8_t &byte, bool &eoi) override;
    void sent() override;
    bool accepts(bool atn) const override;
    bool ready(bool atn) const override;
    void take(uint8_t byte, bool atn, bool eoi) override;
    bool holds_dac() const override { return dac_hold_; }
    uint8_t ppoll_lines() const override;
    void ifc() override;
    void lines(uint8_t state) override;

private:
    void aux(uint8_t v);
    void command(uint8_t c);
    void unc(uint8_t c);
    void set_lads(bool on, bool by_command);
    void set_tads(bool on, bool by_command);
    void set_rem(bool on);
    void soft_reset();
    bool can_send(uint8_t lines) const;
    void update(uint8_t lines);  // BO edge and the interrupt output
    void update();
    uint8_t int0_view() const;

    GpibBus &bus_ref_;
    uint8_t int0_ = 0, int1_ = 0, imr0_ = 0, imr1_ = 0;
    uint8_t adr_ = 0, spmr_ = 0, ppr_ = 0, cptr_ = 0, dir_ = 0, cdor_ = 0;
    bool cdor_full_ = false, cdor_eoi_ = false, feoi_ = false;
    bool dir_full_ = false, last_end_ = false, holdoff_ = false, dac_hold_ = false;
    bool hdfa_ = false, hdfe_ = false;
    bool lon_ = false, ton_ = false, lads_ = false, tads_ = false, rem_ = false, llo_ = false;
    bool spms_ = false, sending_stb_ = false, pts_ = false, tct_pending_ = false;
    bool swrst_ = false, dai_ = false, stdl_ = false, vstdl_ = false, shdw_ = false;
    bool sysctl_ = false, cic_ = false, atn_ = false, ifc_ = false, ren_ = false, rpp_ = false;
    bool lose_srq_ = false, srq_line_ = false, could_send_ = false, irq_ = false, engine_talker_ = false;
    std::function<void(bool)> irq_cb_;
};

}  // namespace kdsim
