// The backplane: address decoding, block moves, interrupts, triggers,
// SYSRESET, SYSFAIL and MODID.  The modules are in vxi_module.cpp.
#include "kdsim/vxi_mainframe.h"

#include <cstdio>

#include "ierrno.h"
#include "vxi_builtin.h"

namespace kdsim {

namespace {

// The top 16 KB of A16 hold 64 bytes of registers for each of 256 logical addresses: 0xC000 + 256
// * 64 = 0x10000.
constexpr uint32_t kConfigBase = 0xC000;

}  // namespace

// space is left unset when the modifier is unknown, so check the result before using it.
bool vxi_space_of_am(uint8_t am, VxiSpace &space) {
    switch (am) {
    case 0x29: case 0x2D: space = VxiSpace::A16; return true;
    case 0x39: case 0x3D: case 0x3B: case 0x3F: space = VxiSpace::A24; return true;
    case 0x09: case 0x0D: case 0x0B: case 0x0F: space = VxiSpace::A32; return true;
    default: return false;
    }
}

uint8_t vxi_default_am(VxiSpace space) {
    return space == VxiSpace::A16 ? 0x29 : space == VxiSpace::A24 ? 0x39 : 0x09;
}

VxiMainframe::VxiMainframe() = default;
VxiMainframe::~VxiMainframe() = default;

// Replaces the whole bench and drops queued interrupts and signals. Two entries with the same
// logical address leave only the later module.
void VxiMainframe::configure(const std::vector<VxiModuleConfig> &modules) {
    std::lock_guard<std::mutex> lock(m_);
    bench_ = modules;
    modules_.clear();
    pending_.clear();
    signals_.clear();
    for (const VxiModuleConfig &c : bench_) {
        // A factory may return null to decline a module, which then gets the built-in model. It
        // runs with m_ held, so it must not call the public methods of this class.
        std::unique_ptr<VxiModule> m = factory_ ? factory_(c) : nullptr;
        if (!m) m = make_builtin_module(c);
        // Modules reach the backplane through this pointer, for example when an extender drives
        // the MODID lines of its own bus.
        m->bus_ = this;
        modules_[c.la] = std::move(m);
    }
}

void VxiMainframe::set_module_factory(ModuleFactory factory) {
    std::lock_guard<std::mutex> lock(m_);
    factory_ = std::move(factory);
}

void VxiMainframe::set_event_hook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(m_);
    hook_ = std::move(hook);
}

// The caller holds m_. A static module on bus 0 with the Missing fault ends the search at once
// with null; other cases need the full search.
VxiModule *VxiMainframe::module_at(int la) {
    // Most accesses reach a static module of the backplane at its own address.
    auto it = modules_.find(la);
    if (it != modules_.end() && it->second->config().bus == 0 && !it->second->config().dynamic)
        return it->second->fault == VxiFault::Missing ? nullptr : it->second.get();
    return module_on(0, la, 0);
}

// A bus is numbered by the logical address of the extender in front of it, and 0 is the main
// backplane. Modules on the bus itself come before those behind extenders. With an extender at
// address 4 and window 0x4320 (32 addresses from 32), a lookup of 40 goes on to module_on(4, 40,
// 1).
VxiModule *VxiMainframe::module_on(int bus, int la, int depth) {
    const uint16_t lines = modid_locked(bus);
    for (auto &[key, m] : modules_)
        if (m->config().bus == bus && m->fault != VxiFault::Missing && m->answers_at(la, lines)) return m.get();
    // Behind an extender of this bus (chains of at most 8).
    if (depth >= 8) return nullptr;
    for (auto &[key, m] : modules_) {
        if (m->config().bus != bus || m->config().kind != VxiKind::Extender || m->fault == VxiFault::Missing ||
            !m->window_holds(la))
            continue;
        // Finding nothing behind one extender does not end the search, as another window may also
        // hold the address.
        if (VxiModule *behind = module_on(m->config().la, la, depth + 1)) return behind;
    }
    return nullptr;
}

VxiModule *VxiMainframe::memory_owner(VxiSpace space, uint32_t address, uint32_t &offset) {
    for (auto &[la, m] : modules_) {
        if (m->fault == VxiFault::Missing || !m->has_memory() || m->config().mem_space != space) continue;
        if (!(m->control_ & 0x8000)) continue;  // A24/A32 enable
        uint32_t base = m->memory_base();
        // Subtracting after the first comparison avoids base + mem_size, which wraps to 0 for a 1
        // MB window at 0xFFF00000.
        if (address >= base && address - base < m->config().mem_size) {
            offset = address - base;
            return m.get();
        }
    }
    return nullptr;
}

// The caller holds m_, and access() has already checked alignment and the A16 limit. Address
// 0xC04A is 74 bytes above the base, which gives logical address 1 and register offset 0x0A.
int VxiMainframe::reg_access(bool write, uint32_t address, int width, uint32_t &value) {
    if (address < kConfigBase) return I_ERR_BERR;
    const uint32_t rel = address - kConfigBase;
    VxiModule *m = module_at(static_cast<int>(rel / 64));
    if (!m) return I_ERR_BERR;
    const uint32_t off = rel % 64;
    // D32 covers two registers, D8 one byte of one (even: the high byte).
    if (width == 4) {
        uint32_t hi = value >> 16, lo = value & 0xFFFF;
        if (off + 2 >= 64) return I_ERR_BERR;
        // The high word goes first, to the lower address: writing 0x12345678 at offset 0x10 puts
        // 0x1234 there and 0x5678 at 0x12. If the second half fails, the first has already taken
        // effect.
        int rc = reg_access(write, address, 2, hi);
        if (rc == 0) rc = reg_access(write, address + 2, 2, lo);
        value = (hi << 16) | (lo & 0xFFFF);
        return rc;
    }
    const uint32_t reg = off & ~1u;
    uint16_t word = 0;
    if (width == 1) {
        // A byte write also starts with a read, to keep the other half of the register, so the
        // register must be readable and any side effect of reading it happens too.
        if (!m->read_reg(reg, word)) return I_ERR_BERR;
        const int shift = (off & 1) ? 0 : 8;
        if (!write) {
            value = (word >> shift) & 0xFF;
            return 0;
        }
        // Writing 0xAB to the even byte of a register holding 0x1234 gives 0xAB34.
        word = static_cast<uint16_t>((word & ~(0xFF << shift)) | ((value & 0xFF) << shift));
        return m->write_reg(reg, word) ? 0 : I_ERR_BERR;
    }
    if (write) return m->write_reg(reg, static_cast<uint16_t>(value)) ? 0 : I_ERR_BERR;
    if (!m->read_reg(reg, word)) return I_ERR_BERR;
    value = word;
    return 0;
}

// One bus cycle, run with m_ held. An unknown modifier or width is a parameter error; a misaligned
// address or one that nothing answers is a bus error.
int VxiMainframe::access(bool write, uint8_t am, uint32_t address, int width, uint32_t &value) {
    VxiSpace space;
    if (!vxi_space_of_am(am, space) || (width != 1 && width != 2 && width != 4)) return I_ERR_PARAM;
    if (address % static_cast<uint32_t>(width)) return I_ERR_BERR;
    if (space == VxiSpace::A16) {
        if (address > 0xFFFF - static_cast<uint32_t>(width - 1)) return I_ERR_BERR;
        return reg_access(write, address, width, value);
    }
    if (space == VxiSpace::A24 && address > 0xFFFFFF - static_cast<uint32_t>(width - 1)) return I_ERR_BERR;
    uint32_t offset = 0;
    VxiModule *m = memory_owner(space, address, offset);
    // The whole access must fit in the module's memory, not just its first byte.
    if (!m || offset + static_cast<uint32_t>(width) > m->config().mem_size) return I_ERR_BERR;
    if (write) {
        // Bytes go out in big-endian order, so 0x12345678 is stored as 12 34 56 78. A failure
        // partway leaves the earlier bytes written.
        for (int i = 0; i < width; ++i)
            if (!m->write_mem(offset + i, static_cast<uint8_t>(value >> (8 * (width - 1 - i))))) return I_ERR_BERR;
        return 0;
    }
    // Built up in a local, so value changes only when every byte was read.
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) {
        uint8_t b = 0;
        if (!m->read_mem(offset + i, b)) return I_ERR_BERR;
        v = (v << 8) | b;
    }
    value = v;
    return 0;
}

int VxiMainframe::read(uint8_t am, uint32_t address, int width, uint32_t &value) {
    bool events;
    int rc;
    {
        std::lock_guard<std::mutex> lock(m_);
        rc = access(false, am, address, width, value);
        // Taken and cleared under the lock, but acted on after it is released: notify() locks m_
        // itself and would deadlock here.
        events = events_;
        events_ = false;
    }
    if (events) notify();
    return rc;
}

int VxiMainframe::write(uint8_t am, uint32_t address, int width, uint32_t value) {
    bool events;
    int rc;
    {
        std::lock_guard<std::mutex> lock(m_);
        rc = access(true, am, address, width, value);
        events = events_;
        events_ = false;
    }
    if (events) notify();
    return rc;
}

int VxiMainframe::block_read(uint8_t am, uint32_t address, int width, bool increment, uint8_t *out, uint32_t count,
                             uint32_t *moved) {
    if (moved) *moved = 0;
    if (width != 1 && width != 2 && width != 4) return I_ERR_PARAM;
    if (count % static_cast<uint32_t>(width)) return I_ERR_PARAM;
    // Held for the whole block, so no other access gets in between its cycles.
    std::lock_guard<std::mutex> lock(m_);
    for (uint32_t done = 0; done < count; done += static_cast<uint32_t>(width)) {
        uint32_t v = 0;
        // Without increment every cycle uses the same address, as a FIFO register needs.
        int rc = access(false, am, increment ? address + done : address, width, v);
        if (rc) return rc;
        for (int i = 0; i < width; ++i) out[done + i] = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
        // Updated after each cycle, so on an error it counts only complete ones: if the third
        // 16-bit read fails, moved is 4.
        if (moved) *moved = done + static_cast<uint32_t>(width);
    }
    return 0;
}

int VxiMainframe::block_write(uint8_t am, uint32_t address, int width, bool increment, const uint8_t *in,
                              uint32_t count, uint32_t *moved) {
    if (moved) *moved = 0;
    if (width != 1 && width != 2 && width != 4) return I_ERR_PARAM;
    if (count % static_cast<uint32_t>(width)) return I_ERR_PARAM;
    std::lock_guard<std::mutex> lock(m_);
    for (uint32_t done = 0; done < count; done += static_cast<uint32_t>(width)) {
        uint32_t v = 0;
        // Packs the bytes high first, the reverse of the unpacking in block_read.
        for (int i = 0; i < width; ++i) v = (v << 8) | in[done + i];
        int rc = access(true, am, increment ? address + done : address, width, v);
        if (rc) return rc;
        if (moved) *moved = done + static_cast<uint32_t>(width);
    }
    return 0;
}

std::vector<std::string> VxiMainframe::list() {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<std::string> out;
    for (auto &[la, m] : modules_) {
        if (m->fault == VxiFault::Missing) continue;
        char line[160];
        std::snprintf(line, sizeof line, "LA %d slot %d class %s manufacturer 0x%x model 0x%x", m->la(), m->config().slot,
                      m->class_name(), m->id_register() & 0xFFF, m->device_type() & 0xFFF);
        out.push_back(line);
    }
    return out;
}

int VxiMainframe::fault(int la, VxiFault fault, uint16_t value) {
    std::lock_guard<std::mutex> lock(m_);
    // Looks in the table directly and not through module_at(), which hides Missing modules;
    // otherwise that fault could never be cleared.
    auto it = modules_.find(la);
    if (it == modules_.end() || (fault == VxiFault::OffBus && la != 0)) return I_ERR_PARAM;
    it->second->fault = fault;
    it->second->fault_value = value;
    return 0;
}

VxiFault VxiMainframe::fault_of(int la) {
    std::lock_guard<std::mutex> lock(m_);
    auto it = modules_.find(la);
    return it == modules_.end() ? VxiFault::None : it->second->fault;
}

void VxiMainframe::raise_locked(const VxiModule &from, VxiInterrupt irq) {
    if (from.fault == VxiFault::LostIrq) return;
    if (irq.line == 0) signals_.push_back(irq.status_id);
    else pending_.push_back(irq);
    events_ = true;
}

uint8_t VxiMainframe::irq_lines() {
    std::lock_guard<std::mutex> lock(m_);
    uint8_t lines = 0;
    for (const VxiInterrupt &i : pending_) lines = static_cast<uint8_t>(lines | (1u << (i.line - 1)));
    return lines;
}

int VxiMainframe::iack(int line, uint16_t &status_id) {
    std::lock_guard<std::mutex> lock(m_);
    // The oldest request on the line is answered first, and the line stays asserted while others
    // wait on it. With none waiting the cycle ends in a bus error.
    for (auto it = pending_.begin(); it != pending_.end(); ++it)
        if (it->line == line) {
            status_id = it->status_id;
            pending_.erase(it);  // release on acknowledge
            return 0;
        }
    return I_ERR_BERR;
}

int VxiMainframe::interrupt(int la, int line, uint16_t status_id, bool assert) {
    if (line < 0 || line > 7) return I_ERR_PARAM;
    {
        std::lock_guard<std::mutex> lock(m_);
        VxiModule *m = module_at(la);
        if (!m) return I_ERR_PARAM;
        if (!assert) {
            // Withdraws the requests on this line whose status_id carries the logical address in
            // its low byte; those of other modules stay.
            for (auto it = pending_.begin(); it != pending_.end();)
                it = it->line == line && (it->status_id & 0xFF) == la ? pending_.erase(it) : std::next(it);
            return 0;
        }
        raise_locked(*m, {static_cast<uint8_t>(line), status_id});
    }
    notify();
    return 0;
}

bool VxiMainframe::take_signal(uint16_t &status_id) {
    std::lock_guard<std::mutex> lock(m_);
    if (signals_.empty()) return false;
    status_id = signals_.front();
    signals_.pop_front();
    return true;
}

int VxiMainframe::trigger(bool ecl, int line) {
    if (line < 0 || line > (ecl ? 1 : 7)) return I_ERR_PARAM;
    const int index = ecl ? 8 + line : line;
    {
        std::lock_guard<std::mutex> lock(m_);
        ++triggers_[index];
        for (auto &[la, m] : modules_)
            if (m->fault != VxiFault::Missing) m->on_trigger(index);
    }
    notify();
    return 0;
}

uint32_t VxiMainframe::trigger_count(int line) {
    std::lock_guard<std::mutex> lock(m_);
    return line >= 0 && line < 10 ? triggers_[line] : 0;
}

// Queued requests and MODID lines go along with the module state, and the commander must report
// ready again. Trigger counts are not cleared here.
void VxiMainframe::sysreset() {
    std::lock_guard<std::mutex> lock(m_);
    for (auto &[la, m] : modules_) m->reset();
    pending_.clear();
    signals_.clear();
    modid_.clear();
    commander_ready_ = false;
}

// One module that has not passed and does not inhibit SYSFAIL is enough to assert the shared line.
bool VxiMainframe::sysfail() {
    std::lock_guard<std::mutex> lock(m_);
    for (auto &[la, m] : modules_)
        if (m->fault != VxiFault::Missing && !m->passed_ && !m->sysfail_inhibit_) return true;
    return false;
}

void VxiMainframe::set_modid(uint16_t slots, int bus) {
    std::lock_guard<std::mutex> lock(m_);
    set_modid_locked(bus, slots);
}

uint16_t VxiMainframe::modid(int bus) {
    std::lock_guard<std::mutex> lock(m_);
    return modid_locked(bus);
}

uint16_t VxiMainframe::modid_locked(int bus) const {
    auto it = modid_.find(bus);
    // A bus whose lines were never driven reads as 0.
    return it == modid_.end() ? 0 : it->second;
}

// The caller holds m_. Extenders call this from inside a register write, where set_modid() would
// lock m_ a second time. The mask keeps 13 lines, for slots 0-12.
void VxiMainframe::set_modid_locked(int bus, uint16_t slots) { modid_[bus] = slots & 0x1FFF; }

void VxiMainframe::set_commander_ready(bool ready) {
    std::lock_guard<std::mutex> lock(m_);
    commander_ready_ = ready;
}

bool VxiMainframe::commander_ready() {
    std::lock_guard<std::mutex> lock(m_);
    return commander_ready_;
}

// Call without m_ held. The hook is copied under the lock and run outside it, so it may call back
// into the mainframe, and replacing it meanwhile does not disturb the running copy.
void VxiMainframe::notify() {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(m_);
        hook = hook_;
    }
    if (hook) hook();
}

}  // namespace kdsim
