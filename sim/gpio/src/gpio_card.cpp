// The simulated T8374 GPIO card: its registers, its handshake with the
// peripheral, the peripheral itself, and the line it pulses.
#include "kdsim/gpio_card.h"

#include <strings.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "i_t8374/t8374_card.h"
#include "winhost/clock_wait.h"
#include "winhost/wintime.h"

namespace kdsim {

namespace {

// The live cards, for find().
std::mutex cards_mutex;
// The pointers do not own their cards: create adds one and the destructor removes it. Callers hold
// cards_mutex for as long as they use the list.
std::vector<GpioCard *> &cards() {
    static std::vector<GpioCard *> c;
    return c;
}

bool is_base(uint32_t base) { return std::find(std::begin(T8374_IO_BASES), std::end(T8374_IO_BASES), base) != std::end(T8374_IO_BASES); }

// A delay of -1 (never), 0 (none) or any positive number of milliseconds passes. The line must be
// one that has a line code, otherwise no value of config 2 could ever select it.
bool valid(const GpioCardConfig &c) {
    return !c.owner.empty() && c.owner.size() <= KDSIM_PC_OWNER_MAX && is_base(c.base) &&
           t8374_irq_code(static_cast<int32_t>(c.irq)) >= 0 && c.ready_delay_ms >= kGpioReadyNever;
}

}  // namespace

// All the state that port accesses, the clock thread and the test-side methods share, guarded by
// m. The methods here take no lock themselves: the caller must already hold m, which is not
// recursive.
struct GpioCard::Impl {
    std::mutex m;
    std::condition_variable wake;
    std::thread clock;
    bool ending = false;
    kdsim_pc_line *line = nullptr;
    std::vector<uint32_t> windows;

    // Registers.
    uint8_t cfg[4] = {};
    uint8_t enables = 0, status_low = 0;
    uint8_t handshake_drive = T8374_HANDSHAKE_RUN;
    uint16_t data_in = 0, data_out = 0, aux = 0;
    bool reset_held = false, pending = false;

    // The handshake.
    bool busy = false, reading = false;
    // Has a meaning only while busy is set and the delay is positive.
    DWORD ends_at = 0;  // host tick, with a delay
    unsigned started = 0;

    // The peripheral.
    int delay = 0;
    bool loopback = true, psts = true, external = false;
    uint8_t pair = 0;
    std::deque<uint16_t> input;
    std::vector<uint16_t> taken;
    std::vector<uint8_t> control_writes;

    bool automatic() const { return (cfg[T8374_CFG_CONTROL] & T8374_CONTROL_AUTO) != 0; }
    bool direction_reading() const { return (cfg[T8374_CFG_CONTROL] & T8374_CONTROL_READING) != 0; }
    bool combined() const { return !(cfg[T8374_CFG_CONTROL] & T8374_CONTROL_SEPARATE); }

    // The interrupt gets through only if the driver has programmed the line the card is wired to.
    // Code 3 in bits 4-6 (0x30), for instance, selects entry 3 of T8374_IRQ_LINES; if that is
    // another line, pending stays set but nothing is pulsed. The pulse is sent with m held, so
    // nothing it calls on this thread may enter the card again.
    void pulse_if_wired(unsigned irq) {
        const int code = (cfg[T8374_CFG_LINE] & T8374_LINE_CODE_BITS) >> 4;
        if (line && T8374_IRQ_LINES[code] == irq) kdsim_pc_pulse(line);
    }
    // An event with its enable off is dropped, not remembered: turning the enable on later raises
    // nothing. While pending is set, further events add no pulse until a status read or a reset
    // clears it.
    void raise(uint8_t enable, unsigned irq) {
        if (!(enables & enable) || pending) return;
        pending = true;
        pulse_if_wired(irq);
    }
    // The handshake's end: ready back, and while reading the next word in
    // data in (none yet: it waits for one).
    void finish(unsigned irq) {
        if (reading) {
            // busy stays set, so each later advance tries again and the handshake ends once
            // script_input has brought a word.
            if (input.empty()) return;
            data_in = input.front();
            input.pop_front();
        }
        busy = false;
        raise(T8374_ENABLE_READY, irq);
    }
    // The signed difference keeps the comparison right when the 32-bit tick count wraps. With
    // ends_at 5 and the tick at 0xFFFFFFFE the difference is -7, so it is not yet due; at tick 5
    // it is 0 and the handshake ends.
    void advance(unsigned irq) {
        if (busy && delay != kGpioReadyNever && (delay == 0 || static_cast<int32_t>(GetTickCount() - ends_at) >= 0))
            finish(irq);
    }
    void start(unsigned irq) {
        // A dropped start leaves no trace: it is not counted, nothing is recorded, and it is not
        // made up for later.
        if (busy || reset_held || handshake_drive == T8374_HANDSHAKE_HOLD) return;
        ++started;
        busy = true;
        // The direction is fixed at the start, so a write of config 3 during the handshake does
        // not change how finish ends it.
        reading = direction_reading();
        if (!reading) {
            taken.push_back(data_out);
            if (loopback) input.push_back(data_out);
        }
        if (delay > 0) {
            // The extra tick makes the delay last at least its full length, since the current tick
            // may be nearly over. A delay of 5 started at tick 1000 ends at 1006; with 1005 it
            // could last little more than 4 ms.
            ends_at = GetTickCount() + static_cast<DWORD>(delay) + 1;
            wake.notify_all();
        }
        // Without a delay the handshake ends inside this call, so a strobe or an automatic start
        // returns with ready already back, unless a read has no input to take.
        advance(irq);
    }
    // Unlike finish, this takes no input word and raises no interrupt; a word the peripheral has
    // already taken stays in its record.
    void clear_handshake() { busy = false; }
    void reset() {
        busy = false;
        pending = false;
        data_in = data_out = 0;
    }
};

// Claims nothing and starts no thread; create does both afterwards. The destructor must therefore
// cope with a card that has no windows, no line and no running clock.
GpioCard::GpioCard(kdsim_pc *pc, const GpioCardConfig &config)
    : pc_(pc), config_(config), impl_(std::make_unique<Impl>()) {
    impl_->delay = config.ready_delay_ms;
    impl_->loopback = config.loopback;
}

namespace {

struct Access {
    bool cfg;
    unsigned offset;
};

}  // namespace

class GpioCardPorts {
public:
    // Both windows share the same callbacks, so the distance from the base tells them apart. With
    // base 0x228, port 0x62B is 0x403 away: the config window, offset 3.
    static Access locate(const GpioCard &c, uint32_t port) {
        const uint32_t rel = port - c.config_.base;
        return {rel >= T8374_CFG_OFFSET, rel % T8374_CFG_OFFSET};
    }

    static uint8_t read8(GpioCard &c, uint32_t port) {
        GpioCard::Impl &d = *c.impl_;
        const unsigned irq = c.config_.irq;
        // Ends a handshake whose delay has run out before the register is looked at, so the driver
        // sees the right state even if the clock thread has not run yet.
        d.advance(irq);
        const Access a = locate(c, port);
        if (a.cfg) {
            if (a.offset >= T8374_CFG_ID) return T8374_ID[a.offset - T8374_CFG_ID];
            uint8_t v = d.cfg[a.offset];
            if (a.offset == T8374_CFG_LINE) v = static_cast<uint8_t>((v & ~T8374_8BIT_SLOT) |
                                                                     (c.config_.eight_bit_slot ? T8374_8BIT_SLOT : 0));
            if (a.offset == T8374_CFG_CONTROL)
                v = static_cast<uint8_t>((v & ~(T8374_CONTROL_EXTERNAL | T8374_CONTROL_PSTS)) |
                                         (d.external ? T8374_CONTROL_EXTERNAL : 0) | (d.psts ? T8374_CONTROL_PSTS : 0));
            return v;
        }
        switch (a.offset) {
        case T8374_IO_RESET: return d.busy ? T8374_HANDSHAKE_BUSY : 0;
        case T8374_IO_STATUS: {
            const bool ready = !d.busy;
            uint8_t v = ready ? static_cast<uint8_t>(T8374_STATUS_READY | T8374_STATUS_ALT_READY) : 0;
            if (d.pending) v |= T8374_STATUS_PENDING;
            // Cleared only after it went into the answer. This also lets raise set the bit and
            // pulse the line for the next event.
            d.pending = false;
            return v;
        }
        case T8374_IO_INTR:
            return static_cast<uint8_t>(d.enables | ((d.pair & 1) ? T8374_STATUS2_A : 0) |
                                        ((d.pair & 2) ? T8374_STATUS2_B : 0) | d.handshake_drive);
        case T8374_IO_DATA_IN:
        case T8374_IO_DATA_IN + 1: {
            const uint8_t v = static_cast<uint8_t>(a.offset == T8374_IO_DATA_IN ? d.data_in : d.data_in >> 8);
            // The byte is saved before the start because, without a delay, start replaces data_in
            // at once. With 0x41 in data_in and 0x42 next in the input, this read answers 0x41 and
            // the next one 0x42.
            if (a.offset == T8374_IO_DATA_IN && d.automatic() && d.direction_reading()) d.start(irq);
            return v;
        }
        case T8374_IO_DATA_OUT: return static_cast<uint8_t>(d.combined() ? d.aux : d.data_out);
        case T8374_IO_DATA_OUT + 1: return static_cast<uint8_t>((d.combined() ? d.aux : d.data_out) >> 8);
        default: return 0xFF;
        }
    }

    static void write8(GpioCard &c, uint32_t port, uint8_t value) {
        GpioCard::Impl &d = *c.impl_;
        const unsigned irq = c.config_.irq;
        d.advance(irq);
        const Access a = locate(c, port);
        if (a.cfg) {
            if (a.offset >= T8374_CFG_ID) return;
            if (a.offset == T8374_CFG_CONTROL) {
                d.control_writes.push_back(value & T8374_CONTROL_LINES);
                // These two bits are inputs. They are never stored; read8 fills them in from the
                // current state of the external line and the peripheral status.
                value = static_cast<uint8_t>(value & ~(T8374_CONTROL_EXTERNAL | T8374_CONTROL_PSTS));
            }
            if (a.offset == T8374_CFG_LINE) value = static_cast<uint8_t>(value & ~T8374_8BIT_SLOT);
            d.cfg[a.offset] = value;
            return;
        }
        switch (a.offset) {
        case T8374_IO_RESET:
            // The reset works as a level: start drops everything while it is held, until a write
            // with the bit clear.
            d.reset_held = (value & T8374_RESET_LINE) != 0;
            if (d.reset_held) d.reset();
            return;
        case T8374_IO_STROBE:
            if (value & T8374_STROBE) d.start(irq);
            return;
        case T8374_IO_STATUS:
            d.status_low = static_cast<uint8_t>(value & ~T8374_STATUS_HANDSHAKE_BITS);
            if ((value & T8374_STATUS_HANDSHAKE_BITS) == T8374_STATUS_CLEAR_HANDSHAKE) d.clear_handshake();
            return;
        case T8374_IO_INTR: {
            d.enables = value & T8374_ENABLES;
            const uint8_t drive = value & (T8374_HANDSHAKE_HOLD | T8374_HANDSHAKE_RUN);
            if (drive == T8374_HANDSHAKE_HOLD || drive == T8374_HANDSHAKE_RUN) d.handshake_drive = drive;
            if (drive == T8374_HANDSHAKE_HOLD) d.clear_handshake();
            return;
        }
        case T8374_IO_DATA_IN:
        case T8374_IO_DATA_IN + 1:
            if (!d.combined()) return;
            write_data_out(d, irq, a.offset - T8374_IO_DATA_IN, value);
            return;
        case T8374_IO_DATA_OUT:
        case T8374_IO_DATA_OUT + 1: {
            const unsigned half = a.offset - T8374_IO_DATA_OUT;
            if (d.combined()) {
                d.aux = half ? static_cast<uint16_t>((d.aux & 0x00FF) | value << 8)
                             : static_cast<uint16_t>((d.aux & 0xFF00) | value);
                return;
            }
            write_data_out(d, irq, half, value);
            return;
        }
        default: return;
        }
    }

    static void write_data_out(GpioCard::Impl &d, unsigned irq, unsigned half, uint8_t value) {
        // Replaces one half and keeps the other: with 0x1234 latched, 0x56 gives 0x1256 as the low
        // half and 0x5634 as the high half. Only the low half can start a handshake, so a driver
        // writing bytes must send the high one first.
        d.data_out = half ? static_cast<uint16_t>((d.data_out & 0x00FF) | value << 8)
                          : static_cast<uint16_t>((d.data_out & 0xFF00) | value);
        if (!half && d.automatic() && !d.direction_reading()) d.start(irq);
    }

    static uint32_t port_read(void *context, uint32_t port, int bits) {
        auto &c = *static_cast<GpioCard *>(context);
        std::lock_guard lock(c.impl_->m);
        if (bits == 8) return read8(c, port);
        // A 16-bit access of a data register is one access (its low byte
        // last, so an automatic handshake starts after both were read).
        const uint8_t high = read8(c, port + 1);
        const uint8_t low = read8(c, port);
        uint32_t v = static_cast<uint32_t>(high) << 8 | low;
        // A 32-bit read is two word reads, the low word first and each with its high byte first:
        // at port 0x22C the order is 0x22D, 0x22C, 0x22F, 0x22E. A handshake started by the low
        // word thus comes before the high word is read.
        if (bits == 32) v |= static_cast<uint32_t>(port_read_word(c, port + 2)) << 16;
        return v;
    }

    static uint16_t port_read_word(GpioCard &c, uint32_t port) {
        // Read in a statement of its own because C++ does not fix the order in which the operands
        // of | are evaluated.
        const uint8_t high = read8(c, port + 1);
        return static_cast<uint16_t>(high << 8 | read8(c, port));
    }

    static void port_write(void *context, uint32_t port, int bits, uint32_t value) {
        auto &c = *static_cast<GpioCard *>(context);
        std::lock_guard lock(c.impl_->m);
        if (bits == 8) {
            write8(c, port, static_cast<uint8_t>(value));
            return;
        }
        // The high byte first, so a 16-bit write of data out starts its
        // handshake with the whole word latched.
        write8(c, port + 1, static_cast<uint8_t>(value >> 8));
        write8(c, port, static_cast<uint8_t>(value));
        if (bits == 32) {
            write8(c, port + 3, static_cast<uint8_t>(value >> 24));
            write8(c, port + 2, static_cast<uint8_t>(value >> 16));
        }
    }

    // Ends delayed handshakes when no access comes.
    static void run_clock(GpioCard &c) {
        GpioCard::Impl &d = *c.impl_;
        std::unique_lock lock(d.m);
        while (!d.ending) {
            d.advance(c.config_.irq);
            // A read handshake without input ends when input comes.
            const bool timed = d.busy && d.delay > 0 && !(d.reading && d.input.empty());
            const int32_t left = static_cast<int32_t>(d.ends_at - GetTickCount());
            kdh::wait_ms(d.wake, lock, timed && left > 0 ? static_cast<DWORD>(left) : INFINITE);
        }
    }
};

int GpioCard::create(kdsim_pc *pc, const GpioCardConfig &config, std::unique_ptr<GpioCard> *out) {
    if (!out) return KDSIM_PC_INVALID;
    // Leaves *out null on each failure below. A card it held is destroyed here, before the new
    // claims, so its ports can be claimed again.
    out->reset();
    if (!pc || !valid(config)) return KDSIM_PC_INVALID;
    std::unique_ptr<GpioCard> card(new GpioCard(pc, config));
    if (int r = card->claim()) return r;
    // The thread starts only after the claims have succeeded. It keeps the raw pointer, which
    // stays good because moving the unique_ptr does not move the card.
    card->impl_->clock = std::thread([c = card.get()] { GpioCardPorts::run_clock(*c); });
    {
        std::lock_guard lock(cards_mutex);
        cards().push_back(card.get());
    }
    *out = std::move(card);
    return KDSIM_PC_OK;
}

int GpioCard::claim() {
    const kdsim_pc_port_ops ops{this, GpioCardPorts::port_read, GpioCardPorts::port_write};
    for (uint32_t base : {config_.base, config_.base + T8374_CFG_OFFSET}) {
        if (int r = kdsim_pc_claim_ports(pc_, config_.owner.c_str(), base, T8374_WINDOW_PORTS, &ops)) {
            for (uint32_t b : impl_->windows) kdsim_pc_release_ports(pc_, b);
            // create destroys the card after a failed claim, and the destructor releases whatever
            // is still listed here; without the clear the windows would be released twice.
            impl_->windows.clear();
            return r;
        }
        impl_->windows.push_back(base);
    }
    if (int r = kdsim_pc_claim_line(pc_, config_.owner.c_str(), config_.irq, KDSIM_PC_ISA, &impl_->line)) {
        for (uint32_t b : impl_->windows) kdsim_pc_release_ports(pc_, b);
        impl_->windows.clear();
        return r;
    }
    return KDSIM_PC_OK;
}

// The lock ends with the call, so the caller must make sure the card outlives its use of the
// pointer.
GpioCard *GpioCard::find(const std::string &owner) {
    std::lock_guard lock(cards_mutex);
    for (GpioCard *c : cards())
        if (strcasecmp(c->config_.owner.c_str(), owner.c_str()) == 0) return c;
    return nullptr;
}

GpioCard::~GpioCard() {
    {
        std::lock_guard lock(cards_mutex);
        std::erase(cards(), this);
    }
    {
        std::lock_guard lock(impl_->m);
        // Set with m held, so run_clock cannot miss it between testing the flag and starting to
        // wait.
        impl_->ending = true;
        impl_->wake.notify_all();
    }
    // Joined without m, which the thread needs to come out of its wait; holding it here would
    // deadlock. A card whose claim failed has no thread to join.
    if (impl_->clock.joinable()) impl_->clock.join();
    for (uint32_t base : impl_->windows) kdsim_pc_release_ports(pc_, base);
    kdsim_pc_line *line;
    {
        // No pulse reaches the handle once it is taken away here.
        std::lock_guard lock(impl_->m);
        line = impl_->line;
        impl_->line = nullptr;
    }
    kdsim_pc_release_line(line);
}

void GpioCard::set_ready_delay(int ms) {
    std::lock_guard lock(impl_->m);
    // Anything below -1 becomes never, so advance has only three kinds of delay to tell apart.
    impl_->delay = ms < kGpioReadyNever ? kGpioReadyNever : ms;
    // A handshake under way gets the whole new delay counted from now, not from its start. With 0,
    // the advance below ends it at once.
    if (impl_->busy && ms > 0) impl_->ends_at = GetTickCount() + static_cast<DWORD>(ms) + 1;
    impl_->advance(config_.irq);
    impl_->wake.notify_all();
}

void GpioCard::set_loopback(bool on) {
    std::lock_guard lock(impl_->m);
    impl_->loopback = on;
}

void GpioCard::script_input(const std::vector<uint16_t> &words) {
    std::lock_guard lock(impl_->m);
    impl_->input.insert(impl_->input.end(), words.begin(), words.end());
    // Completes a read handshake that was held for want of input, if its delay is over. That uses
    // up one of the new words.
    impl_->advance(config_.irq);
    impl_->wake.notify_all();
}

void GpioCard::script_input(const std::string &bytes) {
    std::vector<uint16_t> words;
    // The unsigned type keeps the high byte zero: 0x80 becomes 0x0080, where a signed char would
    // give 0xFF80.
    for (unsigned char b : bytes) words.push_back(b);
    script_input(words);
}

size_t GpioCard::input_left() {
    std::lock_guard lock(impl_->m);
    return impl_->input.size();
}

std::vector<uint16_t> GpioCard::received() {
    std::lock_guard lock(impl_->m);
    return impl_->taken;
}

std::string GpioCard::received_bytes() {
    std::string out;
    // received takes the lock and answers a copy, so this function must not hold m itself.
    for (uint16_t w : received()) out.push_back(static_cast<char>(w & 0xFF));
    return out;
}

void GpioCard::clear_received() {
    std::lock_guard lock(impl_->m);
    impl_->taken.clear();
}

void GpioCard::set_peripheral_status(bool on) {
    std::lock_guard lock(impl_->m);
    impl_->psts = on;
}

void GpioCard::set_status_pair(uint8_t bits) {
    std::lock_guard lock(impl_->m);
    impl_->pair = bits & 3;
}

void GpioCard::set_external_line(bool active) {
    std::lock_guard lock(impl_->m);
    // Only the change from inactive to active counts, so setting an active line active again
    // raises nothing.
    const bool rising = active && !impl_->external;
    impl_->external = active;
    if (rising) impl_->raise(T8374_ENABLE_EXTERNAL, config_.irq);
}

uint8_t GpioCard::config_register(unsigned offset) {
    std::lock_guard lock(impl_->m);
    // The stored value, without the slot and input bits that a port read adds.
    return offset < 4 ? impl_->cfg[offset] : 0;
}

uint8_t GpioCard::enables() {
    std::lock_guard lock(impl_->m);
    return impl_->enables;
}

std::vector<uint8_t> GpioCard::control_writes() {
    std::lock_guard lock(impl_->m);
    return impl_->control_writes;
}

void GpioCard::clear_control_writes() {
    std::lock_guard lock(impl_->m);
    impl_->control_writes.clear();
}

unsigned GpioCard::handshakes() {
    std::lock_guard lock(impl_->m);
    return impl_->started;
}

bool GpioCard::handshake_busy() {
    std::lock_guard lock(impl_->m);
    // Without this, a handshake already due could still be reported as busy until the clock thread
    // or a port access ended it.
    impl_->advance(config_.irq);
    return impl_->busy;
}

uint16_t GpioCard::auxiliary_word() {
    std::lock_guard lock(impl_->m);
    return impl_->aux;
}

}  // namespace kdsim
