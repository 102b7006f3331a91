// The simulated PCI GPIB card (libkdsim_gpib_pci.so): a PCI function of
// the simulated PC (kdsim/pc.h) with its own GPIB bus, the controller chip
// of the ISA card (kdsim/gpib_chip.h) and the instruments on that bus.  The
// card driver reaches it only through PCI configuration space and its four
// memory windows; kernel tests build one with GpibPciCard::create, or the
// bench does (model KDSIM_GPIB_PCI_MODEL):
//   [GPIB2]  Bus=PCI  Model=gpib-pci  IRQ=11  PciBus=1  Device=0
//            Subsystem=<word at 0x2C>  Serial=<EEPROM serial>  SysCtl=1|0
//            Configured=0|1  Faults=<fpga-never-ready, fpga-never-done,
//            broken-scratch>
//            Instrument<N>=<primary>[,<secondary>] <*IDN? reply>
// (src/pci_card_bench.cpp has the rules).  The register map is that of
// i_quarn/quarn_card.h:
//
//   configuration  vendor QUARN_PCI_VENDOR, device QUARN_PCI_DEVICE, the
//                  subsystem word at 0x2C, BAR0/2/3/4 (memory, BAR3 marked
//                  prefetchable), the interrupt line at 0x3C, pin A
//   BAR2 registers 0-7 the ISA card's card window (ZELPH_CARD_*; 0 and 6
//                  read all ones), 12 the 16-bit counter (15 bits kept),
//                  16-23 the controller chip, 28 buffer address reset,
//                  31 buffer engine mode (ZELPH_ENGINE_*)
//   BAR3 buffer    QUARN_BUFFER_BYTES of plain memory (a memory file): the
//                  driver reads and writes it directly, the buffer engine
//                  from address 0 at every start of a mode
//   BAR4 FPGA      byte 0: ready 0x40, configured 0x80, EEPROM data 0x10;
//                  the rest reads all ones
//   BAR0 bridge    the 32-bit control register at 0x50 (kept as written):
//                  bit 25 selects the serial EEPROM, bit 24 its clock,
//                  bit 26 the data to it; bit 11 clear holds the FPGA's
//                  program line low; the rest reads 0
//
// What the model decides where the card's description is silent:
//  - The EEPROM is a 64-word (16-bit) serial memory holding the card's
//    serial in words 50 (high half) and 51 (low half).  While selected it
//    takes a command bit on each rising clock edge: a start bit, two
//    opcode bits and a 6-bit address; after a read command (opcode 10)
//    each further rising edge puts the next data bit on its output, words
//    from the address on, most significant bit first.  Other commands are
//    ignored; deselecting it ends any command.
//  - The FPGA takes image C (i_zelph/zelph_card.h, 5,302 bytes) through
//    register 2 after a program pulse, byte by byte as the ISA card's does.
//    Until configured the counter, the engines, register 28 and 31 read
//    all ones and drop writes; a card built Configured=1 starts configured.
//  - A 16-bit or 32-bit access to the 8-bit registers is accesses of its
//    bytes, low first; the counter answers 16-bit accesses at 12 (bit 15
//    reads 0) and 8-bit ones at 12 and 13.
//  - The engines and events are the ISA card's type-4 ones (src/
//    isa_engines.h) with a 15-bit counter.  The card asserts its PCI line
//    while interrupts are on (control 0x20) and an enabled event or the
//    chip's output is pending, and lets go as soon as that ends; the line
//    is level-triggered and may be shared with other devices.
//  - Time on the card's bus passes with the host clock at each access, as
//    on the ISA card.
//  - Base addresses: the card's windows lie in the 64 KB at
//    KDSIM_GPIB_PCI_MEMORY + (bus * 32 + device) * 0x10000.
//
// Threads: every entry, the register accesses included, takes the bus
// mutex (the one lock of the card, its chip and its instruments); the PC's
// line level is set with it held.  Status codes are KDSIM_PC_*; nothing
// throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kdsim/gpib_bus.h"
#include "kdsim/gpib_chip.h"
#include "kdsim/gpib_instrument.h"
#include "kdsim/pc.h"

// The card's Model= name in the bench.
#define KDSIM_GPIB_PCI_MODEL "gpib-pci"
// The physical address of the windows of the card at bus 0, device 0.
#define KDSIM_GPIB_PCI_MEMORY 0xE0000000ull

// Adds the card model to the PC's kinds of card (kdsim_pc_register_model);
// a second call changes nothing.  The library also does it when it is
// loaded.  KDSIM_PC_OK, or the code of kdsim_pc_register_model.  Any
// thread.
extern "C" __attribute__((visibility("default"))) int kdsim_gpib_pci_register(void);

namespace kdsim {

class CardInstruments;

struct GpibPciCardFaults {
    bool fpga_never_ready = false;  // stays busy: never ready, takes no byte
    bool fpga_never_done = false;   // a load never ends configured
    bool broken_scratch = false;    // counter bit 3 reads 1 whatever was written
};

struct GpibPciCardConfig {
    std::string owner;             // owner text of its claims (1-63 characters)
    uint32_t bus = 1;              // PCI bus 0-7
    uint32_t device = 0;           // device 0-31; never bus 0 device 0
    unsigned irq = 11;             // its line 0-15, at configuration 0x3C
    uint32_t subsystem = 0;        // the word at configuration 0x2C
    uint32_t serial = 0;           // the EEPROM's serial number
    bool configured = false;       // the FPGA holds its image from the start
    bool system_controller_strap = true;  // may be system controller
    GpibPciCardFaults faults;
};

class GpibPciCard {
public:
    // Builds a card on pc: claims its PCI function, its windows and its
    // line for config.owner.  KDSIM_PC_OK with *out the card;
    // KDSIM_PC_INVALID for a null pc or out or a bad config value (nothing
    // is claimed); a claim's code (KDSIM_PC_CONFLICT, KDSIM_PC_HOST,
    // KDSIM_PC_NO_MEMORY), after which nothing the card claimed is left.
    // Destroy the card before its PC.
    static int create(kdsim_pc *pc, const GpibPciCardConfig &config, std::unique_ptr<GpibPciCard> *out);
    // The live card whose owner is owner (compared without case), or null.
    static GpibPciCard *find(const std::string &owner);
    ~GpibPciCard();
    GpibPciCard(const GpibPciCard &) = delete;
    GpibPciCard &operator=(const GpibPciCard &) = delete;

    const GpibPciCardConfig &config() const { return config_; }
    GpibBus &bus() { return bus_; }
    GpibChip &chip() { return chip_; }

    // As GpibIsaCard's: an instrument at primary (0-30) and secondary
    // (0-30, -1 none) answering idn to *IDN?; KDSIM_PC_INVALID,
    // KDSIM_PC_EXISTS; *out (may be null) the instrument, owned by the card.
    int add_instrument(int primary, int secondary, const std::string &idn, GpibInstrument **out = nullptr);
    GpibInstrument *instrument(int primary, int secondary = -1);

    void set_faults(const GpibPciCardFaults &faults);
    void set_clock_follows_host(bool on);

    // What the card holds, for tests.
    bool fpga_configured();
    uint32_t fpga_bytes_taken();
    // Every word written to the bridge control register, in order.
    std::vector<uint32_t> bridge_writes();
    // Every value written to the counter (16-bit and 8-bit writes), in order.
    std::vector<uint16_t> counter_writes();
    // Writes to the register block since the card was made.
    uint64_t register_writes();
    bool requesting();  // the card's line level now
    std::vector<uint8_t> buffer_memory();

private:
    friend class PciCardRegisters;
    struct Impl;
    GpibPciCard(kdsim_pc *pc, const GpibPciCardConfig &config);
    int claim();
    void release();
    static uint32_t read(void *context, uint64_t physical, int bits);
    static void write(void *context, uint64_t physical, int bits, uint32_t value);

    kdsim_pc *pc_;
    const GpibPciCardConfig config_;
    GpibBus bus_;
    GpibChip chip_;
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<CardInstruments> instruments_;
};

}  // namespace kdsim
