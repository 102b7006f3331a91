// A module's configuration registers and its word-serial servant side,
// and the built-in module models.
#include <cstring>
#include <string>

#include "ierrno.h"
#include "kdsim/instrument488.h"
#include "vxi_builtin.h"
#include "winhost/wintime.h"

namespace kdsim {

namespace {

// Read Protocol Error values.
constexpr uint16_t kRpeNone = 0xFFFF, kRpeUnsupported = 0xFFFC, kRpeMultipleQueries = 0xFFFD,
                   kRpeWrViolation = 0xFFF8;
// Word-serial answers keep bit 15 for the verdict: set in kSuccess, clear in kRefused.
constexpr uint16_t kSuccess = 0xFFFE, kRefused = 0x7FFE;

// The position in this table is the numeric value of the VxiFault, because both lookups below cast
// between the two. A new fault must be added at the same place in the enum and here.
const char *const kFaultNames[] = {"none", "missing", "buserror", "lostirq", "wstimeout", "wserror", "normalop",
                                   "offbus"};

// The memory code m of the device-type register, VXI's rule: A24 size
// 2^(23-m) bytes, A32 2^(31-m) bytes (the smallest code that holds it).
uint16_t memory_code(const VxiModuleConfig &c) {
    // A module with no A24 or A32 memory reports code 0xF.
    if (c.mem_space == VxiSpace::A16 || !c.mem_size) return 0xF;
    // A24 sizes are counted from 1 byte and A32 sizes from 256, so one formula serves both. 64 KB
    // in A24 stops at log 16 and gives code 7; 16 MB in A32 is 256 << 16 and also gives 7. The cap
    // at 23 keeps the code from going below 0.
    const uint32_t unit = c.mem_space == VxiSpace::A24 ? 1u : 256u;
    int log = 0;
    while ((unit << log) < c.mem_size && log < 23) ++log;
    return static_cast<uint16_t>(23 - log);
}

}  // namespace

// Matches the name exactly, case included. An unknown name returns false and leaves fault as the
// caller had it.
bool vxi_fault_of_name(const std::string &name, VxiFault &fault) {
    for (size_t i = 0; i < sizeof kFaultNames / sizeof kFaultNames[0]; ++i)
        if (name == kFaultNames[i]) {
            fault = static_cast<VxiFault>(i);
            return true;
        }
    return false;
}

const char *vxi_fault_name(VxiFault fault) { return kFaultNames[static_cast<int>(fault)]; }

// The qualified call runs just the base reset, since a derived part does not exist yet at this
// point. A derived class has to set up its own state in its own constructor, as MessageModule
// does.
VxiModule::VxiModule(const VxiModuleConfig &config) : config_(config) { VxiModule::reset(); }

VxiModule::~VxiModule() = default;

// Puts the registers, the word-serial handshake and the memory back to the power-on state taken
// from config_. The armed fault is not touched here.
void VxiModule::reset() {
    // A dynamically configured module goes back to 255 and has to be given an address again
    // through register 0.
    address_ = config_.dynamic > 0 ? 255 : config_.la;
    // Bit 15 enables the A24 or A32 memory, so a module with memory comes up with its window on.
    control_ = has_memory() ? 0x8000 : 0;
    // The offset register holds the upper 16 bits of the base: 0x200000 in A24 is stored as
    // 0x2000. memory_base() undoes the shift and must use the same one.
    offset_ = static_cast<uint16_t>(config_.mem_space == VxiSpace::A24 ? config_.mem_base >> 8 : config_.mem_base >> 16);
    data_high_ = 0;
    sysfail_inhibit_ = false;
    passed_ = config_.passed;
    ready_ = true;
    write_ready_ = true;
    read_ready_ = err_ = false;
    response_ = 0;
    rpe_ = kRpeNone;
    interrupter_line_ = handler_line_ = 0;
    commander_ = 0xFF;
    normal_ = false;
    memory_.assign(has_memory() ? config_.mem_size : 0, 0);
    dev_regs_.clear();
}

// Class in bits 15-14, address space in bits 13-12, manufacturer below. A commander shares class 2
// with the message modules. A message module without memory and with manufacturer 0xFFF reads
// 0xBFFF.
uint16_t VxiModule::id_register() const {
    uint16_t cls = config_.kind == VxiKind::Memory     ? 0
                   : config_.kind == VxiKind::Extender ? 1
                   : config_.kind == VxiKind::Register ? 3
                                                       : 2;
    uint16_t space = config_.mem_space == VxiSpace::A24 ? 0 : config_.mem_space == VxiSpace::A32 ? 1 : 3;
    return static_cast<uint16_t>(cls << 14 | space << 12 | (config_.manufacturer & 0xFFF));
}

uint16_t VxiModule::device_type() const {
    return static_cast<uint16_t>(memory_code(config_) << 12 | (config_.model & 0xFFF));
}

// Takes the class from the register value rather than from kind, so the name agrees with what a
// client reads at offset 0.
const char *VxiModule::class_name() const {
    switch (id_register() >> 14) {
    case 0: return "memory";
    case 1: return "extended";
    case 2: return "message";
    default: return "register";
    }
}

uint32_t VxiModule::memory_base() const {
    return config_.mem_space == VxiSpace::A24 ? uint32_t(offset_) << 8 : uint32_t(offset_) << 16;
}

// Tells whether the module responds at logical address la, given the MODID lines now driven. A
// static module has just its configured address.
bool VxiModule::answers_at(int la, uint16_t modid) const {
    if (config_.dynamic <= 0) return la == config_.la;
    // Several unconfigured modules can sit at 255 together, so each responds there only while the
    // MODID line of its own slot is driven. A module in slot 3 needs bit 0x0008.
    if (address_ == 255) return la == 255 && config_.slot >= 0 && config_.slot < 13 && (modid >> config_.slot & 1);
    // Once moved, it takes config_.dynamic addresses in a row: 2 at address 40 covers 40 and 41.
    return la >= address_ && la < address_ + config_.dynamic;
}

bool VxiModule::window_holds(int) const { return false; }

// A negative setting means none was given, and the default by kind applies: 7 handlers for a
// commander, 0 for others.
int VxiModule::handler_count() const {
    return config_.handlers >= 0 ? config_.handlers : config_.kind == VxiKind::Commander ? 7 : 0;
}

int VxiModule::interrupter_count() const {
    return config_.interrupters >= 0 ? config_.interrupters : config_.kind == VxiKind::Commander ? 0 : 1;
}

// MODID in bit 14 is active low, so it reads 1 while the slot is not selected. A module that has
// passed and is ready, with its memory enabled and its slot not selected, reads 0xC00C.
uint16_t VxiModule::status_register() const {
    bool modid =
        config_.slot >= 0 && config_.slot < 13 && bus_ && (bus_->modid_locked(config_.bus) >> config_.slot & 1);
    // At logical address 0 the ready bit follows the bus's commander-ready state instead of this
    // module's own flag.
    bool ready = config_.la == 0 ? bus_ && bus_->commander_ready_locked() : ready_;
    return static_cast<uint16_t>((control_ & 0x8000) | (modid ? 0 : 0x4000) | (ready ? 0x8 : 0) |
                                 (passed_ ? 0x4 : 0) | (sysfail_inhibit_ ? 0x2 : 0) | (control_ & 1));
}

uint16_t VxiModule::protocol_register() const {
    // Active low: bit 15 clear for a commander, bit 13 clear asks for
    // Identify Commander, bit 14 clear: a signal register.
    return config_.kind == VxiKind::Commander ? 0x1FFF : 0x9FFF;
}

// Returns false where the module gives no answer at the offset. The configuration registers at 0
// to 6 and the message registers come before the BusError check, so that fault affects just the
// device registers.
bool VxiModule::read_reg(uint32_t offset, uint16_t &value) {
    const bool message = config_.kind == VxiKind::Message || config_.kind == VxiKind::Commander;
    switch (offset) {
    case 0: value = id_register(); return true;
    case 2: value = device_type(); return true;
    case 4: value = status_register(); return true;
    case 6:
        // Unconfigured at 255: how many addresses it takes.
        value = address_ == 255 && config_.dynamic > 1 ? static_cast<uint16_t>(config_.dynamic) : offset_;
        return true;
    default: break;
    }
    // For message kinds, offsets 8 to 0x0E belong to the communication registers, and an odd
    // offset in that range is not answered. Other kinds use the same offsets as ordinary device
    // registers.
    if (message && offset <= 0x0E) {
        const bool stalled = fault == VxiFault::WsTimeout;
        switch (offset) {
        case 8: value = protocol_register(); return true;
        // The response register is built from the handshake flags at each read. Bit 0x800 is the
        // error flag, active low. An idle module with no reply queued reads 0xDAFF; with a
        // response waiting to be read it reads 0xCCFF. Under WsTimeout the four ready bits stay
        // clear, so a polling commander sees no progress.
        case 0x0A: {
            bool dir = !stalled && write_ready_ && !read_ready_;
            bool dor = !stalled && reply_waiting();
            value = static_cast<uint16_t>(0xC0FF | (dor ? 0x2000 : 0) | (dir ? 0x1000 : 0) | (err_ ? 0 : 0x800) |
                                          (!stalled && read_ready_ ? 0x400 : 0) |
                                          (!stalled && write_ready_ ? 0x200 : 0));
            return true;
        }
        case 0x0C: value = data_high_; return true;
        // Reading data low takes the response and reopens the register for the next command. A
        // read with nothing ready returns the last response again and changes no flag.
        case 0x0E:
            value = response_;
            if (!stalled && read_ready_) {
                read_ready_ = false;
                write_ready_ = true;
            }
            return true;
        default: return false;
        }
    }
    if (fault == VxiFault::BusError) return false;
    auto it = dev_regs_.find(offset);
    // A device register that was never written reads 0.
    value = it == dev_regs_.end() ? 0 : it->second;
    return true;
}

// Returns false for an offset that takes no write, such as the device type at 2 or the response
// register at 0x0A of a message module.
bool VxiModule::write_reg(uint32_t offset, uint16_t value) {
    const bool message = config_.kind == VxiKind::Message || config_.kind == VxiKind::Commander;
    switch (offset) {
    case 0:
        // The logical-address register: static configuration, but a
        // dynamically configured module moves to the address written.
        if (config_.dynamic > 0) address_ = value & 0xFF;
        return true;
    case 2: return false;
    case 4: {
        // The old reset bit is needed before control_ is overwritten, because the self test result
        // is restored only when the bit falls. Writing 1 drops passed and ready; writing 0 after
        // it brings them back, while a 0 without a preceding 1 changes neither.
        const bool was_reset = control_ & 1;
        control_ = value;
        sysfail_inhibit_ = value & 2;
        if (value & 1) passed_ = ready_ = false;
        else if (was_reset) {
            passed_ = config_.passed;  // the self test ends at once
            ready_ = true;
        }
        return true;
    }
    // Moves the memory window, since memory_base() is computed from this value.
    case 6: offset_ = value; return true;
    default: break;
    }
    if (message && offset <= 0x0E) {
        switch (offset) {
        case 8:
            // The signal register: a servant's event reaches the commander.
            if (config_.kind == VxiKind::Commander && bus_) bus_->raise_locked(*this, {0, value});
            return true;
        case 0x0C: data_high_ = value; return true;
        case 0x0E:
            if (fault == VxiFault::WsTimeout) return true;  // taken, never answered
            // An unread response also holds write_ready_ false, so this test must come first;
            // after the other one, a second query would be reported as a write violation.
            if (read_ready_) {
                ws_error(kRpeMultipleQueries);
                return true;
            }
            if (!write_ready_) {
                ws_error(kRpeWrViolation);
                return true;
            }
            // Read Protocol Error, 0xCDFF, is let through so that the fault waits for some other
            // command. That command is dropped, and the next 0xCDFF then fetches fault_value.
            if (fault == VxiFault::WsError && value != 0xCDFF) {
                fault = VxiFault::None;  // fires once per arming
                ws_error(fault_value);
                return true;
            }
            ws_command(value);
            return true;
        default: return false;
        }
    }
    if (fault == VxiFault::BusError) return false;
    dev_regs_[offset] = value;
    // A register-based slot 0 module drives its bus's MODID lines.
    if (offset == 8 && config_.kind == VxiKind::Register && config_.slot == 0 && bus_)
        bus_->set_modid_locked(config_.bus, value & 0x2000 ? value & 0x1FFF : 0);
    return true;
}

// The offset counts from the start of the module's memory. Without memory the vector is empty and
// every offset fails.
bool VxiModule::read_mem(uint32_t offset, uint8_t &value) {
    if (fault == VxiFault::BusError || offset >= memory_.size()) return false;
    value = memory_[offset];
    return true;
}

bool VxiModule::write_mem(uint32_t offset, uint8_t value) {
    if (fault == VxiFault::BusError || offset >= memory_.size()) return false;
    memory_[offset] = value;
    return true;
}

void VxiModule::on_trigger(int) {}

bool VxiModule::reply_waiting() { return false; }

// Places the single response a module can hold. Until data low is read, write_ready_ stays false
// and further commands are turned into errors by write_reg().
void VxiModule::respond(uint16_t value) {
    response_ = value;
    read_ready_ = true;
    write_ready_ = false;
}

// Records the error without making a response. The flag stays up until Read Protocol Error is
// sent, and a later error replaces the code.
void VxiModule::ws_error(uint16_t rpe) {
    err_ = true;
    rpe_ = rpe;
}

// Uses the line last set by Assign Interrupter Line. That is 0 after a reset, the same value the
// signal register write passes.
void VxiModule::send_signal(uint16_t status_id) {
    if (bus_) bus_->raise_locked(*this, {interrupter_line_, status_id});
}

// The commands every message module answers; the 488.2 instrument adds
// the byte transfers and its own.
void VxiModule::ws_command(uint16_t command) {
    const bool commander = config_.kind == VxiKind::Commander;
    const uint8_t arg = command & 0xFF;
    // Commands that carry an argument in the low byte are sorted out by the high byte first; the
    // rest are compared as whole words below.
    switch (command >> 8) {
    case 0xBE: commander_ = arg; return;  // Identify Commander
    case 0xA9:                             // Assign Handler Line
        if (((arg >> 4) & 7) >= 1 && ((arg >> 4) & 7) <= handler_count()) {
            handler_line_ = arg & 7;
            respond(kSuccess);
        } else {
            respond(kRefused);
        }
        return;
    case 0xAA:  // Assign Interrupter Line
        if (((arg >> 4) & 7) >= 1 && ((arg >> 4) & 7) <= interrupter_count()) {
            interrupter_line_ = arg & 7;
            respond(kSuccess);
        } else {
            respond(kRefused);
        }
        return;
    default: break;
    }
    switch (command) {
    case 0xDFFF:  // Read Protocol
        // Three cases: the marker makes the module reject the command, a value of 0 or more is
        // sent as configured, and another negative value selects the default for the kind.
        if (config_.read_protocol == kNoReadProtocol) ws_error(kRpeUnsupported);
        else if (config_.read_protocol >= 0) respond(static_cast<uint16_t>(config_.read_protocol));
        else respond(commander ? 0xFFDF : 0xFFBF);
        return;
    case 0xCDFF:                                               // Read Protocol Error
        // The code goes into the response before it is cleared, so each error is reported once.
        // With no error pending the answer is 0xFFFF.
        respond(rpe_);
        rpe_ = kRpeNone;
        err_ = false;
        return;
    case 0xFCFF:
    case 0xFDFF:
        normal_ = true;
        respond(fault == VxiFault::NormalOp ? fault_value : kSuccess);
        return;
    case 0xC9FF:
        normal_ = false;
        respond(fault == VxiFault::NormalOp ? fault_value : kSuccess);
        return;
    case 0xC8FF: normal_ = false; respond(kSuccess); return;
    // The count fills the three low bits below a field of ones: 7 handlers answer 0xFFFF, 1
    // interrupter answers 0xFFF9.
    case 0xC7FF: respond(static_cast<uint16_t>(0xFFF8 | handler_count())); return;      // Read Handlers
    case 0xCAFF: respond(static_cast<uint16_t>(0xFFF8 | interrupter_count())); return;  // Read Interrupters
    case 0xCEFF:                                                                         // Read Servant Area
        respond(static_cast<uint16_t>(
            0xFF00 | (config_.servant_area >= 0 ? config_.servant_area : commander ? 0xFF : 0)));
        return;
    case 0xEEFF:
    // Accepted without a response, and no lock state is kept here.
    case 0xEFFF: return;  // Set and Clear Lock
    default: ws_error(kRpeUnsupported); return;
    }
}

namespace {

// A message-based instrument: the 488.2 engine behind Byte Available and
// Byte Request.
class MessageModule : public VxiModule {
public:
    explicit MessageModule(const VxiModuleConfig &c) : VxiModule(c) { fresh_instrument(); }

    // Also discards the instrument, so its status, half-received input and unread output go with
    // the reset.
    void reset() override {
        VxiModule::reset();
        fresh_instrument();
    }

protected:
    bool reply_waiting() override {
        // The signed difference keeps the comparison right when the tick counter wraps: at tick
        // 0xFFFFFFFE with ready_at_ 5 it is -7, so the reply is not ready yet.
        return !out_.empty() && static_cast<int32_t>(GetTickCount() - ready_at_) >= 0;
    }

    void ws_command(uint16_t command) override {
        const uint8_t arg = command & 0xFF;
        // Dropping the low nine bits makes 0xBC and 0xBD match together and leaves bit 8 as END.
        // 0xBC41 delivers an A in mid-message, 0xBD41 delivers it as the last byte.
        if ((command >> 9) == (0xBC >> 1)) {  // Byte Available, 0xBD with END
            in_.push_back(static_cast<char>(arg));
            const bool end = command & 0x100;
            if (end || arg == '\n') {
                // END may arrive on a byte other than newline. The engine is handed a
                // newline-terminated message in both cases.
                if (in_.back() != '\n') in_.push_back('\n');
                uint32_t delay = 0;
                std::string reply = instrument_->feed_nowait(reinterpret_cast<const uint8_t *>(in_.data()),
                                                             in_.size(), !out_.empty(), &delay);
                in_.clear();
                if (!reply.empty()) {
                    // The delay counts only when the queue was empty. A reply added behind unread
                    // output keeps the time already set.
                    if (out_.empty()) ready_at_ = GetTickCount() + delay;
                    out_ += reply;
                }
                check_request();
            }
            return;
        }
        switch (command) {
        case 0xDEFF:  // Byte Request
            if (!reply_waiting()) {
                ws_error(0xFFFA);  // DOR violation: nothing to send yet
                return;
            }
            {
                const uint8_t b = static_cast<uint8_t>(out_.front());
                out_.erase(0, 1);
                // The byte is removed before this test, so the last one carries END in bit 8. The
                // reply "1" and newline goes out as 0x0031 and then 0x010A.
                respond(static_cast<uint16_t>(b | (out_.empty() ? 0x100 : 0)));
            }
            check_request();
            return;
        case 0xFFFF:  // Clear
            instrument_->device_clear();
            in_.clear();
            out_.clear();
            check_request();
            return;
        case 0xEDFF: instrument_->trigger(); return;
        case 0xCFFF:
            respond(instrument_->serial_poll(!out_.empty()));
            // Forgetting the old request makes one that is still pending after the poll count as a
            // new rise, so check_request() signals it again.
            rqs_ = false;
            check_request();
            return;
        default: VxiModule::ws_command(command); return;
        }
    }

private:
    // The engine is replaced, not cleared, which also drops its settings. The identity reply has
    // to be installed again each time.
    void fresh_instrument() {
        instrument_ = std::make_unique<Instrument488>();
        instrument_->set_reply("*IDN?", config_.identity.empty() ? "KDIO,SIM-VXI-MSG,0,1.0" : config_.identity);
        in_.clear();
        out_.clear();
        rqs_ = false;
    }

    // A rising request for service sends the Request True signal.
    void check_request() {
        // Has to run after whatever can change the output queue or the status, since the signal
        // goes out only on a change from false to true. A module at address 24 sends 0xFD18.
        const bool rqs = instrument_->update_rqs(!out_.empty());
        if (rqs && !rqs_) send_signal(static_cast<uint16_t>(0xFD00 | (la() & 0xFF)));
        rqs_ = rqs;
    }

    std::unique_ptr<Instrument488> instrument_;
    std::string in_, out_;
    // Tick count from which the output queue may be read; it has meaning only while out_ is not
    // empty.
    uint32_t ready_at_ = 0;
    bool rqs_ = false;
};

}  // namespace

// Commander, register and memory modules share the base class and differ only in how it reads
// config.kind.
std::unique_ptr<VxiModule> make_builtin_module(const VxiModuleConfig &config) {
    if (config.kind == VxiKind::Message) return std::make_unique<MessageModule>(config);
    if (config.kind == VxiKind::Extender) return make_mxi_extender(config);
    return std::make_unique<VxiModule>(config);
}

}  // namespace kdsim
