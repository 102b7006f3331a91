// The simulated T8374 GPIO card (libkdsim_gpio.so): a card of the
// simulated PC (kdsim/pc.h) with the peripheral on its connector.  The
// card driver reaches it only through the PC's port space; kernel tests
// build one with GpioCard::create, or the bench does (model
// KDSIM_GPIO_MODEL):
//   [GPIO12]  Bus=ISA  Model=t8374  Base=0x228  IRQ=7  Slot=16|8
//             Peripheral=loopback|script  ReadyDelay=none|<ms>|never
// (src/gpio_card_bench.cpp has the rules).  The register map is that of
// i_t8374/t8374_card.h:
//
//   base + 0      I/O:  0 write bit 0 the reset line (1 resets, held until
//                         0); read bit 1 the handshake flip-flop
//                       1 write 1: one handshake (the strobe)
//                       2 read: 0x80 ready, 0x40 the peripheral's ready,
//                         0x02 interrupt pending (the read clears it);
//                         write: 10 in bits 6-7 clears the flip-flop
//                       3 bits 0-1 the interrupt enables; read bits 2-3
//                         the second status pair; write bits 6-7: 10
//                         holds the handshake cleared, 01 lets it run,
//                         00 and 11 leave it; read bits 6-7 as last set
//                       4 (16-bit; 8-bit 4, 5) data in; data out with
//                         the combined data path (control bit 5 clear)
//                       6 (16-bit; 8-bit 6, 7) data out, the auxiliary
//                         word with the combined data path
//   base + 0x400  config: 0-2 kept as written (2 reads bit 3 set in an
//                         8-bit slot); 3 control: bits 0-1 the control
//                         lines, read bit 2 the external interrupt line,
//                         read bit 3 the peripheral status, bit 6 the
//                         automatic handshake, bit 7 the direction (1
//                         reading); 4-7 the identification bytes T8374_ID
//
// The peripheral and what the model decides where the card's description
// is silent:
//  - A handshake starts with the strobe, or, with the automatic handshake
//    on, with a write of data out's low byte while writing (a 16-bit write
//    is one start) or a read of data in's low byte while reading.  While
//    writing, the peripheral takes data out's 16-bit value at the start
//    (its record; with loopback it also becomes input).  While reading, it
//    puts its next input word into data in when the handshake ends; with
//    no input word it holds the handshake until input comes.  A start
//    while a handshake is under way is dropped.
//  - The handshake ends (flip-flop clear, ready back) after the set delay
//    on the host clock: none (at the start), some milliseconds, or never.
//  - The reset pulse ends a handshake, clears the pending interrupt and
//    the data latches; registers keep their values, the peripheral its
//    input and record.
//  - Ready coming back with its enable on, or the external line becoming
//    active with its enable on, sets the pending bit; the card pulses its
//    line once each time the bit is set from clear (an ISA line is
//    edge-triggered), when its line code (config 2 bits 4-6) names the
//    line it is wired to.
//  - Every write of config 3 is recorded with its control lines (bits
//    0-1), in order.
//
// Threads: every entry, the port accesses included, takes the card's
// mutex; the PC's line is pulsed with it held.  A thread of the card ends
// delayed handshakes when no access comes.  Status codes are KDSIM_PC_*;
// nothing throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kdsim/pc.h"

// The card's Model= name in the bench.
#define KDSIM_GPIO_MODEL "t8374"

// Adds the card model to the PC's kinds of card (kdsim_pc_register_model);
// a second call changes nothing.  The library also does it when it is
// loaded.  KDSIM_PC_OK, or the code of kdsim_pc_register_model.
extern "C" __attribute__((visibility("default"))) int kdsim_gpio_register(void);

namespace kdsim {

// The peripheral's ready delay that never ends a handshake.
constexpr int kGpioReadyNever = -1;

struct GpioCardConfig {
    std::string owner;            // owner text of its claims (1-63 characters)
    uint32_t base = 0x228;        // one of T8374_IO_BASES
    unsigned irq = 7;             // the line it is wired to: one of T8374_IRQ_LINES
    bool eight_bit_slot = false;  // in an 8-bit slot (config 2 bit 3)
    bool loopback = true;         // what the peripheral takes becomes its input
    int ready_delay_ms = 0;       // 0 none, > 0 ms, kGpioReadyNever
};

class GpioCard {
public:
    // Builds a card on pc: claims its two port windows and its line for
    // config.owner.  KDSIM_PC_OK with *out the card; KDSIM_PC_INVALID for a
    // null pc or out or a bad config value; a claim's code, after which
    // nothing the card claimed is left.  Destroy the card before its PC.
    static int create(kdsim_pc *pc, const GpioCardConfig &config, std::unique_ptr<GpioCard> *out);
    // The live card whose owner is owner (without case), or null.
    static GpioCard *find(const std::string &owner);
    ~GpioCard();
    GpioCard(const GpioCard &) = delete;
    GpioCard &operator=(const GpioCard &) = delete;

    const GpioCardConfig &config() const { return config_; }

    // --- The peripheral -------------------------------------------------
    void set_ready_delay(int ms);  // 0, > 0 or kGpioReadyNever
    void set_loopback(bool on);
    // Words (or bytes, one a word) the peripheral sends next, after what
    // it holds.
    void script_input(const std::vector<uint16_t> &words);
    void script_input(const std::string &bytes);
    size_t input_left();
    // What it took while writing, in order, and the low bytes of it.
    std::vector<uint16_t> received();
    std::string received_bytes();
    void clear_received();
    void set_peripheral_status(bool on);
    void set_status_pair(uint8_t bits);  // bits 0-1
    void set_external_line(bool active);

    // --- What the card holds, for tests ----------------------------------
    uint8_t config_register(unsigned offset);  // config 0-3 as written
    uint8_t enables();                         // I/O 3 bits 0-1
    std::vector<uint8_t> control_writes();     // config 3 writes' bits 0-1
    void clear_control_writes();
    unsigned handshakes();                     // started since creation
    bool handshake_busy();
    uint16_t auxiliary_word();                 // the last auxiliary write

private:
    friend class GpioCardPorts;
    struct Impl;
    GpioCard(kdsim_pc *pc, const GpioCardConfig &config);
    int claim();

    kdsim_pc *pc_;
    const GpioCardConfig config_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kdsim
