// The simulated ISA GPIB card (libkdsim_gpib_isa.so): a card of the
// simulated PC (kdsim/pc.h) with its own GPIB bus, its controller chip
// (kdsim/gpib_chip.h) and the instruments on that bus.  The card driver
// reaches it only through the PC's port space; kernel tests build one with
// GpibIsaCard::create, or the bench does (model KDSIM_GPIB_ISA_MODEL):
//   [GPIB0]  Bus=ISA  Model=gpib-isa  Type=2|3|4|5  Base=0x250  IRQ=15
//            Slot=16|8  SysCtl=1|0  Faults=<fpga-never-ready,
//            fpga-never-done, broken-scratch, broken-buffer, pnp-never-active,
//            no-engine-events>
//            Serial=<Plug and Play serial, type 5>
//            ExpansionSlot=<0-5, a type-2 module of the embedded controller>
//            Instrument<N>=<primary>[,<secondary>] <*IDN? reply>
// (Type and IRQ required; src/isa_card_bench.cpp has the rules).
// The register map is that of i_zelph/zelph_card.h:
//
//   base + 0x000  card:   0 write: line code (bits 0-2), FPGA program
//                           (0x80); read: FPGA ready 0x40, configured 0x80
//                         1 control: read 0x01 8-bit slot, 0x02 active
//                           controller (the chip's controller in charge),
//                           0x08 system controller; write 0x08 system
//                           controller, 0x20 interrupts on, 0x40 stream on
//                         2 FPGA data (write)
//                         3 interrupt mask
//                         4 interrupt status: the events (0x08-0x40), the
//                           chip's output (0x01) and 0x02 while the mask
//                           enables one of them; a write acknowledges
//                           events (0x01 goes when the chip is served)
//                         5 event enable, 7 re-arm (written and kept)
//   base + 0x400  stream: 2, 3 identification bytes 0, 1
//                         4 (16-bit; 8-bit at 4 and 5) counter bits 0-15
//                         6 counter bits 16-19 (reads 0xF0 | bits 16-19)
//   base + 0x800  chip:   the controller chip's eight registers
//   base + 0xC00  buffer: 2, 3 identification bytes 2, 3; on type 4:
//                         0 (16-bit) the ZELPH_BUFFER_BYTES of buffer at
//                         its address, which moves on by the bytes of each
//                         access; 4 write 0: address 0; 7 engine mode
//                         (write; every mode but idle starts at address 0)
//
// The Plug and Play card (type 5) is a Plug and Play card of the PC
// (kdsim/pc.h) with the identifier ZELPH_PNP_ID and its serial, and the
// transfer buffer of type 4.  Its windows and line answer only while it is
// active with its I/O base (registers 0x60/0x61) at config.base and its
// interrupt line (0x70) config.irq; the port space of the simulated PC
// translates only claimed ports, so the card holds its windows at
// config.base from the start (reading all ones until it is configured
// there).  Its FPGA takes image C through card offset 2 while the vendor
// register ZELPH_PNP_REG_FPGA allows it, its program line and state being
// that register's (i_zelph/zelph_card.h); offset 0 carries no line code
// and no program line.  A module of the embedded controller (type 2 with
// an expansion slot) fills that slot's set-up registers (ZELPH_MODULE_ID,
// its instance from its base) and has no identification bytes.
//
// What the model decides where the card's description is silent:
//  - Ports the map leaves out read all ones and drop writes; so do the
//    buffer's data, reset and engine ports on types 2 and 3 and the stream
//    data port on types 4 and 5.  A 16-bit access to an 8-bit register is two 8-bit
//    accesses, low byte first (as an ISA bus makes them); a 32-bit access
//    is two 16-bit ones.
//  - The host writes the buffer in any mode but read-out (0x20) and reads
//    it in read-out mode; other reads, and reads past the end, give all
//    ones; writes past the end are dropped.
//  - The engines (src/isa_engines.h has their rules): the stream data
//    port (stream 0) of types 2 and 3 with control 0x40 and re-arm (card
//    7 written 1); the buffer engine's send, fast send and receive on
//    types 4 and 5; the event enable (card 5) lets count done, END and
//    receive stopped through, a pause always goes.  They move on at every
//    access of the card's ports, and every running stream state ends in an
//    event.
//  - The counter, the buffer and the engines live in the FPGA: until it is
//    configured they read all ones and drop writes.  Type 3's FPGA
//    configures itself; it ignores the program line and the data port.
//  - Type 2 reads its identification bytes with bit 7 set.
//  - The card is system controller while its strap allows it and control
//    bit 0x08 was written; the chip's system-controller input follows.
//  - The card drives the line its code selects; it is wired to the one
//    line it was built for (config.irq), so another code, or a code above
//    3 in an 8-bit slot, reaches no line.  The card's request is
//    interrupts on and a pending event; each rising edge of it pulses the
//    line once (an ISA line is edge-triggered).
//  - Time on the card's bus (instruments' reply delays) passes only by the
//    bus clock; the card moves it on by the host clock's ticks at each
//    access of its ports, unless a test turns that off and moves it itself.
//
// Threads: every entry, the port accesses included, takes the bus mutex
// (the one lock of the card, its chip and its instruments); the PC's line
// is pulsed with it held.  The Plug and Play logic calls the type-5 card
// with its own lock held and the card then takes the bus mutex; the card
// never calls the logic while it holds the bus mutex.  Status codes are
// KDSIM_PC_*; nothing throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kdsim/command_module.h"
#include "kdsim/gpib_bus.h"
#include "kdsim/gpib_chip.h"
#include "kdsim/gpib_instrument.h"
#include "kdsim/pc.h"

// The card's Model= name in the bench.
#define KDSIM_GPIB_ISA_MODEL "gpib-isa"

// Adds the card model to the PC's kinds of card (kdsim_pc_register_model),
// so benches built from then on make its cards; a second call changes
// nothing.  The library also does it when it is loaded.  KDSIM_PC_OK, or
// the code of kdsim_pc_register_model.  Any thread.
extern "C" __attribute__((visibility("default"))) int kdsim_gpib_isa_register(void);

namespace kdsim {

class CardInstruments;

struct GpibIsaCardFaults {
    bool fpga_never_ready = false;  // stays busy: never ZELPH_FPGA_READY, takes no byte
    bool fpga_never_done = false;   // a load never ends configured
    bool broken_scratch = false;    // counter bit 3 reads 1 whatever was written
    bool broken_buffer = false;     // buffer bytes from 2048 up hold nothing
    bool pnp_never_active = false;  // type 5: takes no activation (0x30 reads 0)
    bool withhold_engine_events = false;  // the engines stop but raise no event
};

struct GpibIsaCardConfig {
    std::string owner;               // owner text of its claims (1-63 characters)
    int type = 4;                    // 2, 3, 4 or 5
    uint32_t base = 0x250;           // one of ZELPH_IO_BASES
    unsigned irq = 15;               // the line it is wired to: one that has a code
    bool eight_bit_slot = false;     // in an 8-bit slot (control bit 0x01)
    bool system_controller_strap = true;  // may be system controller
    uint32_t pnp_serial = 0;         // type 5: its serial number, not 0
    int expansion_slot = -1;         // type 2 at a module base: the controller's slot 0-5
    GpibIsaCardFaults faults;
};

class GpibIsaCard {
public:
    // Builds a card on pc: claims its four port windows and its line for
    // config.owner.  KDSIM_PC_OK with *out the card; KDSIM_PC_INVALID for a
    // null pc or out or a bad config value (nothing is claimed); a claim's
    // code (KDSIM_PC_CONFLICT, KDSIM_PC_HOST), after which nothing the card
    // claimed is left.  Destroy the card before its PC.
    static int create(kdsim_pc *pc, const GpibIsaCardConfig &config, std::unique_ptr<GpibIsaCard> *out);
    // The live card whose owner is owner (compared without case; a bench
    // card's owner is its section), or null.  Valid while the card lives.
    static GpibIsaCard *find(const std::string &owner);
    // Releases the card's claims, then ends its instruments, chip and bus.
    ~GpibIsaCard();
    GpibIsaCard(const GpibIsaCard &) = delete;
    GpibIsaCard &operator=(const GpibIsaCard &) = delete;

    const GpibIsaCardConfig &config() const { return config_; }
    // The port of offset (0-7) in window (ZELPH_WINDOW_*).
    uint32_t port(unsigned window, unsigned offset) const;

    GpibBus &bus() { return bus_; }
    GpibChip &chip() { return chip_; }

    // An IEEE 488.2 instrument on the card's bus at primary (0-30) and
    // secondary (0-30, -1 none) whose *IDN? answers idn (not empty).
    // KDSIM_PC_INVALID for a bad address or an empty text, KDSIM_PC_EXISTS
    // for an address taken; *out (may be null) the instrument, owned by the
    // card.
    int add_instrument(int primary, int secondary, const std::string &idn, GpibInstrument **out = nullptr);
    // The instrument at the address, or null.
    GpibInstrument *instrument(int primary, int secondary = -1);
    // A GPIB-VXI command module on the card's bus (kdsim/command_module.h).
    // KDSIM_PC_OK; KDSIM_PC_EXISTS for a primary address an instrument or
    // another module has; KDSIM_PC_INVALID with the reason in *err (may be
    // null) for a configuration the module refuses.  *out (may be null)
    // the module, owned by the card.
    int add_command_module(const CommandModuleConfig &config, std::string *err, CommandModule **out = nullptr);
    // The module at primary, or null.
    CommandModule *command_module(int primary);
    size_t instrument_count();

    GpibIsaCardFaults faults();
    void set_faults(const GpibIsaCardFaults &faults);
    // Latches engine events (status bits 0x08-0x40; others are ignored), as
    // the engines do: for tests of a driver's interrupt path.
    void raise_events(uint8_t bits);
    // Whether the bus clock follows the host clock (the default).
    void set_clock_follows_host(bool on);

    // What the card holds, for tests.
    bool fpga_configured();
    uint32_t fpga_bytes_taken();
    int irq_code();                 // last written, 0 at first
    uint8_t control_written();      // offset 1's last write
    uint8_t event_enable();         // offset 5's last write
    // The counter's low (16-bit) and high port as last written.
    std::pair<uint16_t, uint8_t> counter_writes();
    bool requesting();              // the card's interrupt request now
    std::vector<uint8_t> buffer_memory();  // types 4 and 5; empty for others
    // Type 5: its handle in the PC's Plug and Play logic; null for others.
    kdsim_pc_pnp_card *pnp();
    // Type 5: whether its windows answer (active at its base).
    bool decoding();

private:
    friend class IsaCardRegisters;
    struct Impl;
    GpibIsaCard(kdsim_pc *pc, const GpibIsaCardConfig &config);
    int claim();
    void release();
    static uint32_t port_read(void *context, uint32_t port, int bits);
    static void pnp_changed(void *context, uint8_t reg, uint8_t value);
    static uint8_t pnp_read(void *context, uint8_t reg, uint8_t stored);
    static void port_write(void *context, uint32_t port, int bits, uint32_t value);

    kdsim_pc *pc_;
    const GpibIsaCardConfig config_;
    GpibBus bus_;
    GpibChip chip_;
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<CardInstruments> instruments_;
    std::vector<std::unique_ptr<CommandModule>> modules_;
};

}  // namespace kdsim
