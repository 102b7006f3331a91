// The ISA GPIB card: its port windows on the simulated PC, its registers,
// its interrupt request and the line it pulses.
#include "kdsim/gpib_isa_card.h"

#include <strings.h>

#include <algorithm>
#include <mutex>

#include "card_instruments.h"
#include "i_zelph/zelph_card.h"
#include "isa_buffer.h"
#include "isa_engines.h"
#include "isa_fpga.h"
#include "winhost/wintime.h"

namespace kdsim {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// The bits raise_events lets through. The chip and pending bits are absent because status()
// derives them at each call instead of latching them.
constexpr uint8_t kEvents = ZELPH_INT_PAUSED | ZELPH_INT_RECEIVE_STOPPED | ZELPH_INT_COUNT_DONE | ZELPH_INT_STREAM_END;
constexpr uint16_t kScratchStuck = 0x0008;  // the broken counter's bit

// The live cards, for find().
std::mutex cards_mutex;
// A function-local static, so the list is built at first use, even by a caller that runs during
// static initialisation. Hold cards_mutex around each use; the pointers do not own the cards.
std::vector<GpibIsaCard *> &cards() {
    static std::vector<GpibIsaCard *> c;
    return c;
}

// A negative expansion slot means no module. A Plug and Play card needs a non-zero serial and the
// other types need zero, so a mismatch either way is refused before any port is claimed.
bool valid(const GpibIsaCardConfig &c) {
    const bool pnp = c.type == ZELPH_TYPE_PLUG_AND_PLAY;
    const bool module = c.expansion_slot >= 0;
    return !c.owner.empty() && c.owner.size() <= KDSIM_PC_OWNER_MAX &&
           (c.type == ZELPH_TYPE_STREAM || c.type == ZELPH_TYPE_STREAM_ROM || c.type == ZELPH_TYPE_BUFFER || pnp) &&
           zelph_is_io_base(c.base) && zelph_irq_code(c.irq) >= 0 && pnp == (c.pnp_serial != 0) &&
           (!module || (c.type == ZELPH_TYPE_STREAM && c.expansion_slot < KDSIM_PC_EXPANSION_SLOTS &&
                        zelph_module_instance(c.base) >= 0));
}

bool buffered(int type) { return type == ZELPH_TYPE_BUFFER || type == ZELPH_TYPE_PLUG_AND_PLAY; }

// The Plug and Play card's resource data after its serial identifier: the
// standard's version 1.0, its logical device (the card's identifier), an
// I/O range of the card's bases, an interrupt of its lines, the end.
const unsigned char kPnpResources[] = {0x0A, 0x10, 0x10,                    // version
                                       0x15, 0x2C, 0x89, 0x14, 0x11, 0x00,  // logical device
                                       0x47, 0x01, 0x20, 0x02, 0x90, 0x03, 0x10, 0x08,  // I/O 0x220-0x390
                                       0x22, 0xA8, 0x9E,                    // lines 3 5 7 9 10 11 12 15
                                       0x79, 0x00};

}  // namespace

struct GpibIsaCard::Impl {
    // Members are built in declaration order, so buffer has to stay declared above engines, whose
    // constructor is handed it.
    Impl(int type, GpibChip &chip) : fpga(zelph_fpga_kind_of_type(type)), engines(chip, buffer) {}

    // Type 5: what the Plug and Play registers set.
    kdsim_pc_pnp_card *pnp = nullptr;
    bool active = false;
    uint16_t io_base = 0;
    uint8_t pnp_line = 0;
    uint8_t pnp_fpga = 0;  // ZELPH_PNP_REG_FPGA as written

    IsaFpga fpga;
    IsaBuffer buffer;
    IsaEngines engines;
    GpibIsaCardFaults faults;
    // Null until claim() succeeds in getting it and again after release(); update_request tests it
    // before pulsing.
    kdsim_pc_line *line = nullptr;
    std::vector<uint32_t> windows;  // bases of the windows claimed
    uint8_t code = 0, control = 0, mask = 0, events = 0, event_enable = 0, rearm = 0;
    uint16_t low_written = 0;  // the counter's low port as last written
    uint8_t high_written = 0;  // its high port as last written
    bool chip_level = false;
    // Kept so that update_request can tell a new request from one that is still standing.
    bool request = false;  // the card's interrupt request, as last seen
    bool follow_host = true;
    DWORD last_tick = 0;
};

GpibIsaCard::GpibIsaCard(kdsim_pc *pc, const GpibIsaCardConfig &config)
    : pc_(pc),
      config_(config),
      chip_(bus_),
      impl_(std::make_unique<Impl>(config.type, chip_)),
      instruments_(std::make_unique<CardInstruments>(bus_)) {
    // Starts the clock at construction; left at 0, the first port access could move the bus on by
    // the host's whole tick count.
    impl_->last_tick = GetTickCount();
    set_faults(config.faults);
}

// Empties *out first, so a failure leaves it null. The card is listed only after claim() succeeds,
// so find() does not hand out one without its ports and line. When claim() fails, the destructor
// runs release() a second time on what claim() has already given back.
int GpibIsaCard::create(kdsim_pc *pc, const GpibIsaCardConfig &config, std::unique_ptr<GpibIsaCard> *out) {
    if (!out) return KDSIM_PC_INVALID;
    out->reset();
    if (!pc || !valid(config)) return KDSIM_PC_INVALID;
    std::unique_ptr<GpibIsaCard> card(new GpibIsaCard(pc, config));
    if (int r = card->claim()) return r;
    {
        std::lock_guard lock(cards_mutex);
        cards().push_back(card.get());
    }
    *out = std::move(card);
    return KDSIM_PC_OK;
}

// Compares names without regard to case and returns the earliest created match, or null. The lock
// ends with the call, so the caller has to make sure the card outlives its use of the pointer.
GpibIsaCard *GpibIsaCard::find(const std::string &owner) {
    std::lock_guard lock(cards_mutex);
    for (GpibIsaCard *c : cards())
        if (strcasecmp(c->config_.owner.c_str(), owner.c_str()) == 0) return c;
    return nullptr;
}

GpibIsaCard::~GpibIsaCard() {
    {
        std::lock_guard lock(cards_mutex);
        std::erase(cards(), this);
    }
    // The callback captures this and reaches into impl_, so it is removed before the card's
    // resources go.
    chip_.set_irq_callback(nullptr);
    release();
}

// --- Registers --------------------------------------------------------------

// The register model proper; every function runs under the bus mutex.
class IsaCardRegisters {
public:
    // A port as window and offset.
    struct Access {
        unsigned window;
        unsigned offset;
    };

    // Tells which ports take 16 bits as a single access. The buffer's data port must: split into
    // bytes, the high one would go to the next port instead of the next buffer address. Any other
    // port is handled as two byte accesses.
    static bool wide(const GpibIsaCard &c, unsigned window, unsigned offset) {
        return (window == ZELPH_WINDOW_STREAM && offset == ZELPH_STREAM_COUNT_LOW) ||
               (window == ZELPH_WINDOW_BUFFER && offset == ZELPH_BUFFER_DATA && buffered(c.config_.type));
    }

    static bool pnp(const GpibIsaCard &c) { return c.config_.type == ZELPH_TYPE_PLUG_AND_PLAY; }

    // Whether the windows answer: always, but for a Plug and Play card
    // only while it is active at its base.
    static bool decoding(const GpibIsaCard &c) {
        // The windows are claimed at the configured base only, so a card wired for 0x250 but set
        // to 0x270 answers at neither.
        return !pnp(c) || (c.impl_->active && c.impl_->io_base == c.config_.base);
    }

    static uint8_t id_byte(const GpibIsaCard &c, unsigned i) {
        // Plug and Play cards and expansion modules show no identifier here and read as all ones.
        if (pnp(c) || c.config_.expansion_slot >= 0) return 0xFF;
        uint8_t b = zelph_identifier(c.config_.type).bytes[i];
        // This type's bytes carry the top bit as well: 0x12 in the table would read as 0x92.
        return c.config_.type == ZELPH_TYPE_STREAM ? static_cast<uint8_t>(b | 0x80) : b;
    }

    static bool system_controller(const GpibIsaCard &c) {
        // The strap and the control bit must both be set; software alone cannot make an unstrapped
        // card system controller.
        return c.config_.system_controller_strap && (c.impl_->control & ZELPH_CONTROL_SYSTEM_CONTROLLER);
    }

    static bool streams(const GpibIsaCard &c) {
        return c.config_.type == ZELPH_TYPE_STREAM || c.config_.type == ZELPH_TYPE_STREAM_ROM;
    }

    // Replaces the counter bits outside keep. With the counter at 0x51200, writing 0x34 to the low
    // byte passes 0x51234 on; low_written then takes the low 16 bits as the engines report them.
    static void set_counter(GpibIsaCard &c, uint32_t keep, uint32_t bits) {
        IsaEngines &e = c.impl_->engines;
        e.set_counter((e.counter() & keep) | bits);
        c.impl_->low_written = static_cast<uint16_t>(e.counter());
    }

    // Moves the engines on and latches what they raised.
    static void run_engines(GpibIsaCard &c) {
        GpibIsaCard::Impl &s = *c.impl_;
        // Until the FPGA is configured the engines neither move nor have their events collected.
        if (!s.fpga.configured()) return;
        s.engines.pump();
        // Merged, not assigned: an event stays latched until the host clears it through the status
        // port.
        s.events |= s.engines.take_events();
    }

    static uint16_t counter_low(GpibIsaCard &c) {
        uint16_t v = static_cast<uint16_t>(c.impl_->engines.counter());
        // The fault alters only what is read back, so 0x1230 shows as 0x1238 while the engines
        // keep the true count.
        return c.impl_->faults.broken_scratch ? static_cast<uint16_t>(v | kScratchStuck) : v;
    }

    // off may pass the window's end when a wide access is split: nothing
    // of the card answers there.
    static uint8_t read8(GpibIsaCard &c, unsigned w, unsigned off) {
        if (off >= ZELPH_WINDOW_PORTS || !decoding(c)) return 0xFF;
        GpibIsaCard::Impl &s = *c.impl_;
        const bool fpga = s.fpga.configured();
        switch (w) {
        case ZELPH_WINDOW_CARD:
            switch (off) {
            case ZELPH_CARD_CONFIG: return s.fpga.status();
            case ZELPH_CARD_CONTROL:
                // Built from live state, not from the byte last written: other control bits the
                // host has set cannot be read back here.
                return static_cast<uint8_t>((c.config_.eight_bit_slot ? ZELPH_CONTROL_8BIT_SLOT : 0) |
                                            (c.chip_.controller_in_charge() ? ZELPH_CONTROL_ACTIVE_CONTROLLER : 0) |
                                            (system_controller(c) ? ZELPH_CONTROL_SYSTEM_CONTROLLER : 0));
            case ZELPH_CARD_INT_MASK: return s.mask;
            case ZELPH_CARD_INT_STATUS: return status(c);
            }
            return 0xFF;
        case ZELPH_WINDOW_STREAM:
            switch (off) {
            case ZELPH_STREAM_ID0: return id_byte(c, 0);
            case ZELPH_STREAM_ID1: return id_byte(c, 1);
            case ZELPH_STREAM_COUNT_LOW: return fpga ? static_cast<uint8_t>(counter_low(c)) : 0xFF;
            case ZELPH_STREAM_COUNT_LOW + 1: return fpga ? static_cast<uint8_t>(counter_low(c) >> 8) : 0xFF;
            case ZELPH_STREAM_COUNT_HIGH:
                return fpga ? static_cast<uint8_t>(ZELPH_COUNT_HIGH_FILL | (s.engines.counter() >> 16)) : 0xFF;
            // Reading this port acts on the engine. Without a configured FPGA or on a card without
            // streaming, the engine is left untouched and the host sees all ones.
            case ZELPH_STREAM_DATA: return fpga && streams(c) ? s.engines.stream_read() : 0xFF;
            }
            return 0xFF;
        case ZELPH_WINDOW_CHIP: return c.chip_.read(off);
        case ZELPH_WINDOW_BUFFER:
            switch (off) {
            case ZELPH_BUFFER_ID2: return id_byte(c, 2);
            case ZELPH_BUFFER_ID3: return id_byte(c, 3);
            case ZELPH_BUFFER_DATA:
                if (wide(c, w, off) && fpga) return static_cast<uint8_t>(s.buffer.read(1));
            }
            return 0xFF;
        }
        return 0xFF;
    }

    static void write8(GpibIsaCard &c, unsigned w, unsigned off, uint8_t v) {
        if (off >= ZELPH_WINDOW_PORTS || !decoding(c)) return;
        GpibIsaCard::Impl &s = *c.impl_;
        const bool fpga = s.fpga.configured();
        switch (w) {
        case ZELPH_WINDOW_CARD:
            switch (off) {
            case ZELPH_CARD_CONFIG:
                if (pnp(c)) break;  // neither line code nor program line
                s.code = v & ZELPH_CONFIG_IRQ_CODE;
                s.fpga.program(v & ZELPH_CONFIG_PROGRAM);
                break;
            case ZELPH_CARD_CONTROL:
                s.control = v;
                // system_controller() looks at s.control, so the new value must be stored before
                // this call.
                c.chip_.set_system_controller(system_controller(c));
                s.engines.set_stream_on(streams(c) && (v & ZELPH_CONTROL_STREAM_ON));
                break;
            case ZELPH_CARD_FPGA_DATA:
                // A Plug and Play card takes configuration data only while the access bit is set
                // in its FPGA register; the other types take it at any time.
                if (!pnp(c) || (s.pnp_fpga & ZELPH_PNP_FPGA_ACCESS)) s.fpga.data(v);
                break;
            case ZELPH_CARD_INT_MASK: s.mask = v; break;
            // Writing a one clears that event: with 0x06 latched, writing 0x02 leaves 0x04. The
            // chip's bit is not held in events, so it goes away only when the chip drops its
            // level.
            case ZELPH_CARD_INT_STATUS: s.events &= static_cast<uint8_t>(~v); break;
            case ZELPH_CARD_EVENT_ENABLE:
                s.event_enable = v;
                s.engines.set_event_enable(v);
                break;
            case ZELPH_CARD_REARM:
                s.rearm = v;
                // Only the value 1 rearms the engines; any other value is just recorded.
                if (v == 1) s.engines.rearm();
                break;
            }
            return;
        case ZELPH_WINDOW_STREAM:
            if (!fpga) return;
            switch (off) {
            case ZELPH_STREAM_COUNT_LOW: set_counter(c, ~0xFFu, v); break;
            case ZELPH_STREAM_COUNT_LOW + 1: set_counter(c, ~0xFF00u, uint32_t{v} << 8); break;
            case ZELPH_STREAM_COUNT_HIGH:
                s.high_written = v;
                // The counter takes four bits from this port. Writing 0xF3 with the counter at
                // 0x1234 passes on 0x31234, while high_written keeps the full 0xF3.
                s.engines.set_counter((s.engines.counter() & 0xFFFFu) | uint32_t{v & 0x0Fu} << 16);
                break;
            case ZELPH_STREAM_DATA:
                if (streams(c)) s.engines.stream_write(v);
                break;
            }
            return;
        case ZELPH_WINDOW_CHIP: c.chip_.write(off, v); return;
        case ZELPH_WINDOW_BUFFER:
            if (!buffered(c.config_.type) || !fpga) return;
            switch (off) {
            case ZELPH_BUFFER_DATA: s.buffer.write(1, v); break;
            case ZELPH_BUFFER_ADDRESS_RESET:
                // A non-zero value leaves the address where it is.
                if (v == 0) s.buffer.reset_address();
                break;
            case ZELPH_BUFFER_ENGINE: s.engines.set_buffer_mode(v); break;
            }
            return;
        }
    }

    static uint16_t read16(GpibIsaCard &c, unsigned w, unsigned off) {
        if (!wide(c, w, off)) return static_cast<uint16_t>(read8(c, w, off) | read8(c, w, off + 1) << 8);
        // A wide access does not pass through read8, so its checks for decoding and for a
        // configured FPGA are repeated here.
        if (!decoding(c) || !c.impl_->fpga.configured()) return 0xFFFF;
        // wide() holds for two ports only, so a window other than the stream one means the
        // buffer's data port.
        if (w == ZELPH_WINDOW_STREAM) return counter_low(c);
        return static_cast<uint16_t>(c.impl_->buffer.read(2));
    }

    static void write16(GpibIsaCard &c, unsigned w, unsigned off, uint16_t v) {
        if (!wide(c, w, off)) {
            // Low byte first: 0x1234 puts 0x34 at off and then 0x12 at off + 1, each with the
            // effects of a byte write to that port.
            write8(c, w, off, static_cast<uint8_t>(v));
            write8(c, w, off + 1, static_cast<uint8_t>(v >> 8));
            return;
        }
        if (!decoding(c) || !c.impl_->fpga.configured()) return;
        if (w == ZELPH_WINDOW_STREAM)
            set_counter(c, ~0xFFFFu, v);
        else
            c.impl_->buffer.write(2, v);
    }

    // Combines the latched events with the chip's present level. A masked-out source still shows
    // its own bit but does not set the pending bit, which is what requesting() goes by.
    static uint8_t status(const GpibIsaCard &c) {
        const GpibIsaCard::Impl &s = *c.impl_;
        uint8_t st = static_cast<uint8_t>(s.events | (s.chip_level ? ZELPH_INT_CHIP : 0));
        if (st & s.mask) st |= ZELPH_INT_PENDING;
        return st;
    }

    // Moves the bus clock on by the host ticks since the last access.
    static void follow_clock(GpibIsaCard &c) {
        GpibIsaCard::Impl &s = *c.impl_;
        const DWORD now = GetTickCount();
        // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is 0x20,
        // or 32 ms.
        const DWORD elapsed = now - s.last_tick;  // modulo 2^32
        // Updated even when the step is then skipped, so that time is not added by a later access.
        s.last_tick = now;
        // A clock set back by a test reads as a huge step: skip it.
        if (s.follow_host && elapsed > 0 && elapsed < 0x80000000u) c.bus_.advance_ms(elapsed);
    }

    // Pulses the line at a rising edge of the card's request.
    static void update_request(GpibIsaCard &c) {
        GpibIsaCard::Impl &s = *c.impl_;
        const bool request = c.requesting();
        // A request that stays up gives no second pulse: a further event raised meanwhile is
        // silent until the request has dropped and risen again. Call this after each change to
        // something requesting() looks at.
        if (request && !s.request && s.line) kdsim_pc_pulse(s.line);
        s.request = request;
    }

    static Access locate(const GpibIsaCard &c, uint32_t port) {
        // The subtraction relies on the port lying at or above the configured base, which holds
        // for the windows claimed from it.
        const uint32_t rel = port - c.config_.base;
        return {rel / ZELPH_WINDOW_STRIDE, rel % ZELPH_WINDOW_STRIDE};
    }
};

// Takes the windows, the line, the expansion slot and the Plug and Play attachment in turn; a
// failing step releases what came before and returns its error. The chip's callback is set last,
// once nothing can fail any more.
int GpibIsaCard::claim() {
    const kdsim_pc_port_ops ops{this, port_read, port_write};
    for (unsigned w = 0; w < ZELPH_WINDOWS; ++w) {
        const uint32_t base = zelph_window_port(config_.base, w);
        if (int r = kdsim_pc_claim_ports(pc_, config_.owner.c_str(), base, ZELPH_WINDOW_PORTS, &ops)) {
            release();
            return r;
        }
        // Recorded only after the claim succeeded, so release() does not give up ports that
        // another owner holds.
        impl_->windows.push_back(base);
    }
    if (int r = kdsim_pc_claim_line(pc_, config_.owner.c_str(), config_.irq, KDSIM_PC_ISA, &impl_->line)) {
        release();
        return r;
    }
    if (config_.expansion_slot >= 0) {
        // The third byte holds the module instance above a set low bit, so instance 2 gives 5. The
        // five bytes not listed are zero.
        const unsigned char setup[8] = {ZELPH_MODULE_ID, 0x8F,
                                        static_cast<unsigned char>(zelph_module_instance(config_.base) << 1 | 1)};
        kdsim_pc_expansion_slot(pc_, static_cast<unsigned>(config_.expansion_slot), setup);
    }
    if (config_.type == ZELPH_TYPE_PLUG_AND_PLAY) {
        const kdsim_pc_pnp_desc desc{ZELPH_PNP_ID, config_.pnp_serial, kPnpResources, sizeof kPnpResources,
                                     this,         pnp_changed,        pnp_read};
        if (int r = kdsim_pc_pnp_attach(pc_, &desc, &impl_->pnp)) {
            release();
            return r;
        }
    }
    // The chip calls back under the bus mutex.
    chip_.set_irq_callback([this](bool level) {
        impl_->chip_level = level;
        IsaCardRegisters::update_request(*this);
    });
    return KDSIM_PC_OK;
}

// Serves both a failed claim() and the destructor, possibly one after the other. The window list,
// the line and the Plug and Play handle are cleared as they are given up, so a second run does not
// release them again.
void GpibIsaCard::release() {
    // Out of the Plug and Play logic first: its calls take the bus mutex.
    kdsim_pc_pnp_detach(impl_->pnp);
    impl_->pnp = nullptr;
    if (config_.expansion_slot >= 0) kdsim_pc_expansion_slot(pc_, static_cast<unsigned>(config_.expansion_slot), nullptr);
    for (uint32_t base : impl_->windows) kdsim_pc_release_ports(pc_, base);
    impl_->windows.clear();
    kdsim_pc_line *line;
    {
        // No pulse reaches the handle once it is taken away here.
        Lock g(bus_.mutex());
        line = impl_->line;
        impl_->line = nullptr;
    }
    kdsim_pc_release_line(line);
}

uint32_t GpibIsaCard::port(unsigned window, unsigned offset) const {
    return zelph_window_port(config_.base, window) + offset;
}

// Needs the interrupt-enable control bit and a pending status, and then a route to the wired line.
// The mutex is recursive, which lets update_request call this with the lock already held.
bool GpibIsaCard::requesting() {
    Lock g(bus_.mutex());
    const Impl &s = *impl_;
    if (!(s.control & ZELPH_CONTROL_INTERRUPTS_ON) || !(IsaCardRegisters::status(*this) & ZELPH_INT_PENDING))
        return false;
    // The card drives the line of its code; it reaches the PC only on the
    // line it is wired to, and codes of the 16-bit extension not at all in
    // an 8-bit slot.
    if (config_.type == ZELPH_TYPE_PLUG_AND_PLAY) return IsaCardRegisters::decoding(*this) && s.pnp_line == config_.irq;
    if (config_.eight_bit_slot && s.code > ZELPH_IRQ_8BIT_MAX_CODE) return false;
    return zelph_irq_line(s.code) == config_.irq;
}

// Applies a write to the card's Plug and Play registers: 0x30 activates, 0x60 and 0x61 give the
// base's high and low bytes, and 0x70 gives the line. Writing 0x02 and then 0x50 to the base pair
// yields 0x250.
void GpibIsaCard::pnp_changed(void *context, uint8_t reg, uint8_t value) {
    auto &c = *static_cast<GpibIsaCard *>(context);
    Lock g(c.bus_.mutex());
    Impl &s = *c.impl_;
    switch (reg) {
    // The fault is applied at the write, so activation is lost here and decoding() stays false.
    case 0x30: s.active = (value & 1) && !s.faults.pnp_never_active; break;
    case 0x60: s.io_base = static_cast<uint16_t>((s.io_base & 0x00FF) | value << 8); break;
    case 0x61: s.io_base = static_cast<uint16_t>((s.io_base & 0xFF00) | value); break;
    case 0x70: s.pnp_line = value & 0x0F; break;
    case ZELPH_PNP_REG_FPGA:
        s.pnp_fpga = value;
        // The run bit has the opposite sense of the program line: clearing it asserts program,
        // setting it releases program.
        s.fpga.program(!(value & ZELPH_PNP_FPGA_RUN));
        break;
    }
    // Activation, a new base or another line can complete the route of an event already pending,
    // so the request is judged again without waiting for a port access.
    IsaCardRegisters::update_request(c);
}

uint8_t GpibIsaCard::pnp_read(void *context, uint8_t reg, uint8_t stored) {
    auto &c = *static_cast<GpibIsaCard *>(context);
    Lock g(c.bus_.mutex());
    // An inactive card reads 0 whatever was written, which is how the host can notice that
    // activation did not take.
    if (reg == 0x30) return c.impl_->active ? stored : 0;
    if (reg != ZELPH_PNP_REG_FPGA) return stored;
    // The FPGA register reads back as live ready and done flags, not as the stored control bits.
    const uint8_t st = c.impl_->fpga.status();
    return static_cast<uint8_t>(((st & ZELPH_FPGA_READY) ? ZELPH_PNP_FPGA_READY : 0) |
                                ((st & ZELPH_FPGA_CONFIGURED) ? ZELPH_PNP_FPGA_DONE : 0));
}

kdsim_pc_pnp_card *GpibIsaCard::pnp() {
    Lock g(bus_.mutex());
    return impl_->pnp;
}

bool GpibIsaCard::decoding() {
    Lock g(bus_.mutex());
    return IsaCardRegisters::decoding(*this);
}

uint32_t GpibIsaCard::port_read(void *context, uint32_t port, int bits) {
    auto &c = *static_cast<GpibIsaCard *>(context);
    Lock g(c.bus_.mutex());
    // Bus time is brought up to date first, so the access meets the bus as it stands now.
    IsaCardRegisters::follow_clock(c);
    const IsaCardRegisters::Access a = IsaCardRegisters::locate(c, port);
    uint32_t v;
    if (bits == 8) {
        v = IsaCardRegisters::read8(c, a.window, a.offset);
    } else if (bits == 16) {
        v = IsaCardRegisters::read16(c, a.window, a.offset);
    } else {
        // The upper half is a separate access two ports on. A 32-bit read at the buffer's data
        // port therefore takes two bytes from the buffer, not four.
        v = IsaCardRegisters::read16(c, a.window, a.offset) |
            uint32_t{IsaCardRegisters::read16(c, a.window, a.offset + 2)} << 16;
    }
    // The engines move after the value is taken, so a status read reports events from earlier
    // accesses, and what this one sets off shows at the next. Polling thus drives the engines. The
    // request comes last because it depends on the events just latched.
    IsaCardRegisters::run_engines(c);
    IsaCardRegisters::update_request(c);
    return v;
}

void GpibIsaCard::port_write(void *context, uint32_t port, int bits, uint32_t value) {
    auto &c = *static_cast<GpibIsaCard *>(context);
    Lock g(c.bus_.mutex());
    IsaCardRegisters::follow_clock(c);
    const IsaCardRegisters::Access a = IsaCardRegisters::locate(c, port);
    if (bits == 8) {
        IsaCardRegisters::write8(c, a.window, a.offset, static_cast<uint8_t>(value));
    } else {
        IsaCardRegisters::write16(c, a.window, a.offset, static_cast<uint16_t>(value));
        // The low half is written first and has taken full effect before the upper one; the
        // engines are pumped once, after both.
        if (bits == 32) IsaCardRegisters::write16(c, a.window, a.offset + 2, static_cast<uint16_t>(value >> 16));
    }
    IsaCardRegisters::run_engines(c);
    IsaCardRegisters::update_request(c);
}

// --- The test and bench interface --------------------------------------------

int GpibIsaCard::add_instrument(int primary, int secondary, const std::string &idn, GpibInstrument **out) {
    Lock g(bus_.mutex());
    // A command module takes its whole primary address, so an instrument is refused there whatever
    // its secondary address.
    if (command_module(primary)) {
        if (out) *out = nullptr;
        return KDSIM_PC_EXISTS;
    }
    return instruments_->add(primary, secondary, idn, out);
}

GpibInstrument *GpibIsaCard::instrument(int primary, int secondary) { return instruments_->find(primary, secondary); }

// Refuses a primary address already used by an instrument or another module. The card owns the new
// module; the pointer given through out stays good while the card lives, since growing modules_
// moves only the owning pointers.
int GpibIsaCard::add_command_module(const CommandModuleConfig &config, std::string *err, CommandModule **out) {
    if (out) *out = nullptr;
    Lock g(bus_.mutex());
    if (instruments_->uses_primary(config.primary) || command_module(config.primary)) return KDSIM_PC_EXISTS;
    std::unique_ptr<CommandModule> made;
    if (CommandModule::create(bus_, config, &made, err) != 0) return KDSIM_PC_INVALID;
    if (out) *out = made.get();
    modules_.push_back(std::move(made));
    return KDSIM_PC_OK;
}

CommandModule *GpibIsaCard::command_module(int primary) {
    Lock g(bus_.mutex());
    for (const std::unique_ptr<CommandModule> &m : modules_)
        if (m->primary() == primary) return m.get();
    return nullptr;
}

size_t GpibIsaCard::instrument_count() { return instruments_->count(); }

GpibIsaCardFaults GpibIsaCard::faults() {
    Lock g(bus_.mutex());
    return impl_->faults;
}

// Passes each part its own faults; the counter and activation faults are read from impl_->faults
// where they apply. Setting pnp_never_active on an active card therefore changes nothing until
// register 0x30 is next written.
void GpibIsaCard::set_faults(const GpibIsaCardFaults &f) {
    Lock g(bus_.mutex());
    impl_->faults = f;
    impl_->fpga.set_never_ready(f.fpga_never_ready);
    impl_->fpga.set_never_done(f.fpga_never_done);
    impl_->buffer.set_broken(f.broken_buffer);
    impl_->engines.set_withhold_events(f.withhold_engine_events);
}

// Latches events without going through the engines, so it works with an unconfigured FPGA too. The
// line pulses only if this makes the request rise.
void GpibIsaCard::raise_events(uint8_t bits) {
    Lock g(bus_.mutex());
    impl_->events |= bits & kEvents;
    IsaCardRegisters::update_request(*this);
}

void GpibIsaCard::set_clock_follows_host(bool on) {
    Lock g(bus_.mutex());
    impl_->follow_host = on;
    // Host time since the last access is dropped, so switching the clock on does not make the bus
    // jump.
    impl_->last_tick = GetTickCount();
}

bool GpibIsaCard::fpga_configured() {
    Lock g(bus_.mutex());
    return impl_->fpga.configured();
}

uint32_t GpibIsaCard::fpga_bytes_taken() {
    Lock g(bus_.mutex());
    return impl_->fpga.bytes_taken();
}

// Gives the code bits as written, not the line number they select; for a Plug and Play card it
// stays 0.
int GpibIsaCard::irq_code() {
    Lock g(bus_.mutex());
    return impl_->code;
}

uint8_t GpibIsaCard::control_written() {
    Lock g(bus_.mutex());
    return impl_->control;
}

// The first value is the counter's low half after the last low-port write, the second the raw
// high-port byte, including bits the counter does not take.
std::pair<uint16_t, uint8_t> GpibIsaCard::counter_writes() {
    Lock g(bus_.mutex());
    return {impl_->low_written, impl_->high_written};
}

uint8_t GpibIsaCard::event_enable() {
    Lock g(bus_.mutex());
    return impl_->event_enable;
}

std::vector<uint8_t> GpibIsaCard::buffer_memory() {
    Lock g(bus_.mutex());
    if (!buffered(config_.type)) return {};
    // A copy of the storage itself: bytes in a broken range appear as stored, not as the all ones
    // the host would read.
    return impl_->buffer.memory();
}

}  // namespace kdsim
