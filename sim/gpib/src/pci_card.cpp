// The PCI GPIB card: its configuration header, its register windows and
// buffer memory on the simulated PC, its registers and its PCI line.
#include "kdsim/gpib_pci_card.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "card_instruments.h"
#include "i_quarn/quarn_card.h"
#include "i_zelph/zelph_card.h"
#include "isa_buffer.h"
#include "isa_engines.h"
#include "isa_fpga.h"
#include "pci_eeprom.h"
#include "winhost/wintime.h"

namespace kdsim {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Where each window lies in the card's 64 KB.
constexpr uint64_t kCardSpan = 0x10000;
constexpr uint64_t kWindowAt[QUARN_WINDOWS] = {0x0000, 0x8000, 0x1000, 0x2000};
// Bit 3 of a PCI memory base address register marks the range as prefetchable; only the buffer
// window gets it, since register reads can have side effects.
constexpr uint32_t kPrefetchable = 0x08;
// Under the broken_scratch fault this bit is ORed into counter reads, so a counter holding 0 reads
// back as 8. The counter itself keeps its true value.
constexpr uint16_t kScratchStuck = 0x0008;
constexpr int kCounterBits = 15;

std::mutex cards_mutex;
// The list is built on first use, so it does not depend on the order of static initialisation. It
// holds plain pointers without owning them, and cards_mutex must be held around each use.
std::vector<GpibPciCard *> &cards() {
    static std::vector<GpibPciCard *> c;
    return c;
}

bool valid(const GpibPciCardConfig &c) {
    return !c.owner.empty() && c.owner.size() <= KDSIM_PC_OWNER_MAX && c.bus < KDSIM_PC_PCI_BUSES &&
           c.device < KDSIM_PC_PCI_DEVICES && (c.bus != 0 || c.device != 0) && c.irq <= 15;
}

// Every bus and device pair gets its own 64 KB slot: bus 1 device 0 is slot 32, so its base lies
// 0x200000 above KDSIM_GPIB_PCI_MEMORY.
uint64_t card_base(const GpibPciCardConfig &c) { return KDSIM_GPIB_PCI_MEMORY + (c.bus * 32 + c.device) * kCardSpan; }

// Stores the low byte first, as configuration space expects: 0x12345678 becomes 78 56 34 12.
void put32(unsigned char *h, unsigned offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[offset + i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

// The card's mutable state. buffer and engines stay null until claim() has obtained the PC's
// memory. The engines hold a reference to the buffer, so they are declared after it and destroyed
// before it.
struct GpibPciCard::Impl {
    explicit Impl(uint32_t serial) : fpga(ZELPH_FPGA_C), eeprom(serial) {}

    unsigned char header[256] = {};
    uint8_t *memory = nullptr;  // the buffer window, the PC's
    std::unique_ptr<IsaBuffer> buffer;
    std::unique_ptr<IsaEngines> engines;
    IsaFpga fpga;
    PciEeprom eeprom;
    GpibPciCardFaults faults;
    kdsim_pc_line *line = nullptr;
    bool pci_claimed = false;
    // Filled one by one during claim(), so release() can undo a claim that stopped halfway.
    std::vector<uint64_t> windows;  // bases claimed
    uint32_t bridge = QUARN_BRIDGE_IDLE;
    std::vector<uint32_t> bridge_writes;
    std::vector<uint16_t> counter_writes;
    uint64_t register_writes = 0;
    uint8_t control = 0, mask = 0, events = 0, event_enable = 0, rearm = 0;
    // Kept apart from events because it follows the chip: a write to the interrupt status clears
    // event bits but leaves this one standing until the chip drops its level.
    bool chip_level = false;
    bool level = false;  // the line as last set
    bool follow_host = true;
    DWORD last_tick = 0;
};

// The register model proper; every function runs under the bus mutex.
class PciCardRegisters {
public:
    // Needs both the strap and the control bit; with the strap off, software cannot make the card
    // system controller.
    static bool system_controller(const GpibPciCard &c) {
        return c.config_.system_controller_strap && (c.impl_->control & ZELPH_CONTROL_SYSTEM_CONTROLLER);
    }

    static uint8_t status(const GpibPciCard &c) {
        const GpibPciCard::Impl &s = *c.impl_;
        uint8_t st = static_cast<uint8_t>(s.events | (s.chip_level ? ZELPH_INT_CHIP : 0));
        // The mask decides only the pending bit. A masked-out event still shows in the status, so
        // polling works with interrupts masked.
        if (st & s.mask) st |= ZELPH_INT_PENDING;
        return st;
    }

    static uint16_t counter(const GpibPciCard &c) {
        const uint16_t v = static_cast<uint16_t>(c.impl_->engines->counter());
        return c.impl_->faults.broken_scratch ? static_cast<uint16_t>(v | kScratchStuck) : v;
    }

    // keep selects the counter bits to preserve and bits supplies the rest. With the counter at
    // 0x1234, a low-byte write of 0x56 keeps 0x1200 and gives 0x1256; a 16-bit write keeps
    // nothing.
    static void set_counter(GpibPciCard &c, uint32_t keep, uint32_t bits) {
        IsaEngines &e = *c.impl_->engines;
        e.set_counter((e.counter() & keep) | bits);
        // The log records the value before the 15-bit mask: writing 0xFFFF logs 0xFFFF while the
        // counter holds 0x7FFF.
        c.impl_->counter_writes.push_back(static_cast<uint16_t>(bits | (e.counter() & keep)));
    }

    static uint8_t reg_read8(GpibPciCard &c, unsigned off) {
        GpibPciCard::Impl &s = *c.impl_;
        const bool fpga = s.fpga.configured();
        // The chip's registers answer whether or not the FPGA is configured; the counter below
        // reads as all ones until it is.
        if (off >= QUARN_REG_CHIP && off < QUARN_REG_CHIP + ZELPH_WINDOW_PORTS) return c.chip_.read(off - QUARN_REG_CHIP);
        switch (off) {
        case ZELPH_CARD_CONTROL:
            // Reads report the live controller state, not the byte last written, so the
            // interrupt-enable bit does not read back here.
            return static_cast<uint8_t>((c.chip_.controller_in_charge() ? ZELPH_CONTROL_ACTIVE_CONTROLLER : 0) |
                                        (system_controller(c) ? ZELPH_CONTROL_SYSTEM_CONTROLLER : 0));
        case ZELPH_CARD_INT_MASK: return s.mask;
        case ZELPH_CARD_INT_STATUS: return status(c);
        case QUARN_REG_COUNTER: return fpga ? static_cast<uint8_t>(counter(c)) : 0xFF;
        case QUARN_REG_COUNTER + 1: return fpga ? static_cast<uint8_t>(counter(c) >> 8) : 0xFF;
        }
        return 0xFF;
    }

    static void reg_write8(GpibPciCard &c, unsigned off, uint8_t v) {
        GpibPciCard::Impl &s = *c.impl_;
        const bool fpga = s.fpga.configured();
        if (off >= QUARN_REG_CHIP && off < QUARN_REG_CHIP + ZELPH_WINDOW_PORTS) {
            c.chip_.write(off - QUARN_REG_CHIP, v);
            return;
        }
        switch (off) {
        case ZELPH_CARD_CONTROL:
            s.control = v;
            c.chip_.set_system_controller(system_controller(c));
            break;
        case ZELPH_CARD_FPGA_DATA: s.fpga.data(v); break;
        case ZELPH_CARD_INT_MASK: s.mask = v; break;
        // Writing a 1 clears that event and writing a 0 leaves it, so the host can acknowledge
        // what it has seen without losing an event raised since.
        case ZELPH_CARD_INT_STATUS: s.events &= static_cast<uint8_t>(~v); break;
        case ZELPH_CARD_EVENT_ENABLE:
            s.event_enable = v;
            s.engines->set_event_enable(v);
            break;
        case ZELPH_CARD_REARM: s.rearm = v; break;
        case QUARN_REG_COUNTER:
            if (fpga) set_counter(c, ~0xFFu, v);
            break;
        case QUARN_REG_COUNTER + 1:
            if (fpga) set_counter(c, ~0xFF00u, uint32_t{v} << 8);
            break;
        case QUARN_REG_ADDRESS_RESET: break;  // the engine starts at 0 at every mode
        case QUARN_REG_ENGINE:
            // Starting a mode pumps at once, so the counter and the event enable must be set
            // before this write; a short transfer may finish within it.
            if (fpga) s.engines->set_buffer_mode(v);
            break;
        }
    }

    // Wider reads are put together from byte reads, lowest offset in the low bits, and bytes past
    // the window's end read 0xFF. The 16-bit counter read is taken whole.
    static uint32_t regs_read(GpibPciCard &c, unsigned off, int bits) {
        if (bits == 16 && off == QUARN_REG_COUNTER) return c.impl_->fpga.configured() ? counter(c) : 0xFFFF;
        uint32_t v = 0;
        for (int i = 0; i < bits / 8; ++i) {
            const unsigned o = off + static_cast<unsigned>(i);
            v |= uint32_t{o < QUARN_WINDOW_LENGTH[QUARN_WINDOW_REGS] ? reg_read8(c, o) : uint8_t{0xFF}} << (8 * i);
        }
        return v;
    }

    static void regs_write(GpibPciCard &c, unsigned off, int bits, uint32_t value) {
        ++c.impl_->register_writes;
        // Handled as one update, so the counter log gets a single entry where two byte writes
        // would leave two, the first with a half-changed value.
        if (bits == 16 && off == QUARN_REG_COUNTER) {
            if (c.impl_->fpga.configured()) set_counter(c, 0, value & 0xFFFF);
            return;
        }
        for (int i = 0; i < bits / 8; ++i) {
            const unsigned o = off + static_cast<unsigned>(i);
            if (o < QUARN_WINDOW_LENGTH[QUARN_WINDOW_REGS]) reg_write8(c, o, static_cast<uint8_t>(value >> (8 * i)));
        }
    }

    static uint32_t fpga_read(GpibPciCard &c, unsigned off, int bits) {
        const GpibPciCard::Impl &s = *c.impl_;
        const uint8_t first =
            static_cast<uint8_t>(s.fpga.status() | (s.eeprom.data_out() ? QUARN_FPGA_EEPROM_DATA : 0));
        uint32_t v = 0xFFFFFFFFu;
        // Only offset 0 carries the FPGA and EEPROM bits, in its low byte; everything else in the
        // window reads as ones.
        if (off == 0) v = (v & ~0xFFu) | first;
        // Shifting a 32-bit value by 32 is undefined, so the full width is handled separately.
        return bits == 32 ? v : v & ((1u << bits) - 1);
    }

    static void bridge_write(GpibPciCard &c, unsigned off, int bits, uint32_t value) {
        GpibPciCard::Impl &s = *c.impl_;
        // Accesses of another width or offset are ignored, so the EEPROM and program lines change
        // together from one complete word.
        if (off != QUARN_BRIDGE_CONTROL || bits != 32) return;
        s.bridge = value;
        s.bridge_writes.push_back(value);
        s.eeprom.drive(value & QUARN_BRIDGE_SELECT_BIT, value & QUARN_BRIDGE_CLOCK, value & QUARN_BRIDGE_DATA);
        // The program bit is inverted: clearing it raises the line, which makes the FPGA forget
        // its load, and setting it lowers the line so that data bytes are accepted.
        s.fpga.program(!(value & QUARN_BRIDGE_PROGRAM_BIT));
    }

    static uint32_t bridge_read(const GpibPciCard &c, unsigned off, int bits) {
        if (off != QUARN_BRIDGE_CONTROL || bits != 32) return 0;
        return c.impl_->bridge;
    }

    // Moves what the bus now allows and gathers the events into the status byte, including those
    // raised while a register write was starting a mode. Call it before update_level(), or the
    // line misses the new events.
    static void run_engines(GpibPciCard &c) {
        GpibPciCard::Impl &s = *c.impl_;
        if (!s.fpga.configured()) return;
        s.engines->pump();
        s.events |= s.engines->take_events();
    }

    static void follow_clock(GpibPciCard &c) {
        GpibPciCard::Impl &s = *c.impl_;
        const DWORD now = GetTickCount();
        // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 gives 32
        // ms. A difference of 0x80000000 or more counts as the clock stepping back and is ignored.
        const DWORD elapsed = now - s.last_tick;
        s.last_tick = now;
        if (s.follow_host && elapsed > 0 && elapsed < 0x80000000u) c.bus_.advance_ms(elapsed);
    }

    // Sets the line's level to the card's request.
    static void update_level(GpibPciCard &c) {
        GpibPciCard::Impl &s = *c.impl_;
        const bool level = (s.control & ZELPH_CONTROL_INTERRUPTS_ON) && (status(c) & ZELPH_INT_PENDING);
        // The line is driven on changes only. The level is recorded even when no line is attached,
        // so requesting() still has an answer.
        if (level != s.level && s.line) kdsim_pc_set_level(s.line, level ? 1 : 0);
        s.level = level;
    }

    // The window and offset of a physical address; false outside the
    // register windows.
    static bool locate(const GpibPciCard &c, uint64_t physical, unsigned *window, unsigned *offset) {
        // An address below the card's base wraps to a huge offset and matches no window, so no
        // separate lower check is needed. The buffer window is skipped because it is claimed as
        // plain memory, without these handlers.
        const uint64_t rel = physical - card_base(c.config_);
        for (unsigned w = 0; w < QUARN_WINDOWS; ++w)
            if (w != QUARN_WINDOW_BUFFER && rel >= kWindowAt[w] && rel - kWindowAt[w] < QUARN_WINDOW_LENGTH[w]) {
                *window = w;
                *offset = static_cast<unsigned>(rel - kWindowAt[w]);
                return true;
            }
        return false;
    }
};

// Fills in the model and its configuration header but claims nothing from the PC; claim() does
// that, because it can fail and a constructor has no result to return.
GpibPciCard::GpibPciCard(kdsim_pc *pc, const GpibPciCardConfig &config)
    : pc_(pc), config_(config), chip_(bus_), impl_(std::make_unique<Impl>(config.serial)),
      instruments_(std::make_unique<CardInstruments>(bus_)) {
    impl_->last_tick = GetTickCount();
    if (config.configured) impl_->fpga.set_configured();
    unsigned char *h = impl_->header;
    h[0] = QUARN_PCI_VENDOR & 0xFF;
    h[1] = QUARN_PCI_VENDOR >> 8;
    h[2] = QUARN_PCI_DEVICE & 0xFF;
    h[3] = QUARN_PCI_DEVICE >> 8;
    h[0x0B] = 0x07;  // class: communication controller
    // Each base address register holds the same address that claim() registers for its window, so
    // the two must be changed together.
    for (unsigned w = 0; w < QUARN_WINDOWS; ++w)
        put32(h, QUARN_WINDOW_BAR[w],
              static_cast<uint32_t>(card_base(config) + kWindowAt[w]) | (w == QUARN_WINDOW_BUFFER ? kPrefetchable : 0));
    put32(h, QUARN_CFG_SUBSYSTEM, config.subsystem);
    h[QUARN_CFG_IRQ] = static_cast<unsigned char>(config.irq);
    h[QUARN_CFG_IRQ + 1] = 1;  // pin A
}

int GpibPciCard::create(kdsim_pc *pc, const GpibPciCardConfig &config, std::unique_ptr<GpibPciCard> *out) {
    if (!out) return KDSIM_PC_INVALID;
    // Emptied before any check, so the caller holds no card after a failure.
    out->reset();
    if (!pc || !valid(config)) return KDSIM_PC_INVALID;
    std::unique_ptr<GpibPciCard> card(new GpibPciCard(pc, config));
    if (int r = card->claim()) return r;
    {
        // The card is listed only once its claims have succeeded, so find() does not return a
        // half-made one.
        std::lock_guard lock(cards_mutex);
        cards().push_back(card.get());
    }
    *out = std::move(card);
    return KDSIM_PC_OK;
}

// Matches the owner without regard to case. The lock covers the search alone and the result is not
// owned, so the caller must make sure the card outlives its use.
GpibPciCard *GpibPciCard::find(const std::string &owner) {
    std::lock_guard lock(cards_mutex);
    for (GpibPciCard *c : cards())
        if (strcasecmp(c->config_.owner.c_str(), owner.c_str()) == 0) return c;
    return nullptr;
}

GpibPciCard::~GpibPciCard() {
    {
        std::lock_guard lock(cards_mutex);
        std::erase(cards(), this);
    }
    // The callback captures this card, so it is removed before the line and windows are given up.
    chip_.set_irq_callback(nullptr);
    release();
    instruments_->clear();
}

// Claims the windows, then the line, then the PCI slot. Any failure releases what was already
// obtained and returns the PC's error code.
int GpibPciCard::claim() {
    Impl &s = *impl_;
    const char *owner = config_.owner.c_str();
    const uint64_t base = card_base(config_);
    const kdsim_pc_register_ops ops{this, read, write};
    for (unsigned w = 0; w < QUARN_WINDOWS; ++w) {
        int r;
        if (w == QUARN_WINDOW_BUFFER) {
            void *view = nullptr;
            r = kdsim_pc_claim_card_memory(pc_, owner, base + kWindowAt[w], QUARN_WINDOW_LENGTH[w], &view);
            s.memory = static_cast<uint8_t *>(view);
        } else {
            r = kdsim_pc_claim_registers(pc_, owner, base + kWindowAt[w], QUARN_WINDOW_LENGTH[w], &ops);
        }
        if (r) {
            release();
            return r;
        }
        s.windows.push_back(base + kWindowAt[w]);
    }
    // These wait for the loop to end because the buffer wraps the memory that the loop claims.
    s.buffer = std::make_unique<IsaBuffer>(s.memory, QUARN_BUFFER_BYTES);
    s.engines = std::make_unique<IsaEngines>(chip_, *s.buffer, kCounterBits);
    set_faults(config_.faults);
    if (int r = kdsim_pc_claim_line(pc_, owner, config_.irq, KDSIM_PC_PCI, &s.line)) {
        release();
        return r;
    }
    // Claimed last, so that when the card appears in configuration space its windows and line are
    // already in place.
    if (int r = kdsim_pc_claim_pci(pc_, owner, config_.bus, config_.device, s.header, nullptr)) {
        release();
        return r;
    }
    s.pci_claimed = true;
    // The chip's level can change through bus traffic with no host access, so the line is updated
    // here as well as after each register access.
    chip_.set_irq_callback([this](bool level) {
        impl_->chip_level = level;
        PciCardRegisters::update_level(*this);
    });
    return KDSIM_PC_OK;
}

// Can run more than once, and after a partial claim: the flag, the line pointer and the window
// list each record what is still held and are reset here.
void GpibPciCard::release() {
    Impl &s = *impl_;
    if (s.pci_claimed) kdsim_pc_release_pci(pc_, config_.bus, config_.device);
    s.pci_claimed = false;
    kdsim_pc_line *line;
    {
        // The pointer is detached under the bus mutex so that update_level() stops using it; the
        // line itself is then released without that mutex held.
        Lock g(bus_.mutex());
        line = s.line;
        s.line = nullptr;
    }
    kdsim_pc_release_line(line);
    // Registers first: once unrouted no access reaches the model.
    for (uint64_t base : s.windows) kdsim_pc_release_memory(pc_, base);
    s.windows.clear();
}

// Advances the bus clock, performs the access, runs the engines and then sets the line. The value
// is fetched before the engines run, so an event they raise now shows in the next read.
uint32_t GpibPciCard::read(void *context, uint64_t physical, int bits) {
    auto &c = *static_cast<GpibPciCard *>(context);
    Lock g(c.bus_.mutex());
    PciCardRegisters::follow_clock(c);
    unsigned w = 0, off = 0;
    uint32_t v = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    if (PciCardRegisters::locate(c, physical, &w, &off)) {
        switch (w) {
        case QUARN_WINDOW_REGS: v = PciCardRegisters::regs_read(c, off, bits); break;
        case QUARN_WINDOW_FPGA: v = PciCardRegisters::fpga_read(c, off, bits); break;
        case QUARN_WINDOW_BRIDGE: v = PciCardRegisters::bridge_read(c, off, bits); break;
        }
    }
    // Reads run the engines too, so a host that only polls the status still keeps a transfer
    // moving.
    PciCardRegisters::run_engines(c);
    PciCardRegisters::update_level(c);
    return v;
}

void GpibPciCard::write(void *context, uint64_t physical, int bits, uint32_t value) {
    auto &c = *static_cast<GpibPciCard *>(context);
    Lock g(c.bus_.mutex());
    PciCardRegisters::follow_clock(c);
    unsigned w = 0, off = 0;
    if (PciCardRegisters::locate(c, physical, &w, &off)) {
        // Writes to the FPGA window match neither case and are dropped; configuration bytes arrive
        // through the register window instead.
        if (w == QUARN_WINDOW_REGS) PciCardRegisters::regs_write(c, off, bits, value);
        if (w == QUARN_WINDOW_BRIDGE) PciCardRegisters::bridge_write(c, off, bits, value);
    }
    PciCardRegisters::run_engines(c);
    PciCardRegisters::update_level(c);
}

// --- The test and bench interface --------------------------------------------

int GpibPciCard::add_instrument(int primary, int secondary, const std::string &idn, GpibInstrument **out) {
    return instruments_->add(primary, secondary, idn, out);
}

GpibInstrument *GpibPciCard::instrument(int primary, int secondary) { return instruments_->find(primary, secondary); }

void GpibPciCard::set_faults(const GpibPciCardFaults &f) {
    Lock g(bus_.mutex());
    // broken_scratch is looked up in this copy at each counter read, while the two FPGA faults
    // have to be passed on.
    impl_->faults = f;
    impl_->fpga.set_never_ready(f.fpga_never_ready);
    impl_->fpga.set_never_done(f.fpga_never_done);
}

void GpibPciCard::set_clock_follows_host(bool on) {
    Lock g(bus_.mutex());
    impl_->follow_host = on;
    // Restarts the measurement, so host time that passed before the switch is not added to the bus
    // clock.
    impl_->last_tick = GetTickCount();
}

bool GpibPciCard::fpga_configured() {
    Lock g(bus_.mutex());
    return impl_->fpga.configured();
}

uint32_t GpibPciCard::fpga_bytes_taken() {
    Lock g(bus_.mutex());
    return impl_->fpga.bytes_taken();
}

std::vector<uint32_t> GpibPciCard::bridge_writes() {
    Lock g(bus_.mutex());
    return impl_->bridge_writes;
}

std::vector<uint16_t> GpibPciCard::counter_writes() {
    Lock g(bus_.mutex());
    return impl_->counter_writes;
}

uint64_t GpibPciCard::register_writes() {
    Lock g(bus_.mutex());
    return impl_->register_writes;
}

bool GpibPciCard::requesting() {
    Lock g(bus_.mutex());
    // This is the level last driven, not a fresh evaluation; elapsed host time has no effect here
    // until the next register access.
    return impl_->level;
}

std::vector<uint8_t> GpibPciCard::buffer_memory() {
    Lock g(bus_.mutex());
    return impl_->buffer->memory();
}

}  // namespace kdsim
