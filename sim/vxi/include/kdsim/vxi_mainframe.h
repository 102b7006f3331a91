// The simulated VXI mainframe: a backplane of 256 logical addresses with
// the VXI configuration registers, A24/A32 memory, word-serial message
// devices over the 488.2 engine, interrupts, triggers, SYSRESET, SYSFAIL,
// slots and MODID.  It runs in the kdvxisim service; clients reach it
// through kdsim::VxiClient (vxi_client.h).
//
// Address map.  A16 0xC000 + 64 * la holds the configuration registers of
// the module at la (offsets 0 ID / logical address, 2 device type, 4
// status / control, 6 offset, 8 protocol / signal, 0x0A response, 0x0C
// data high, 0x0E data low; 0x10-0x3F device dependent).  A module's
// memory answers in A24 or A32 at (offset register << 8) or << 16, its
// size given by the memory code of the device-type register.  Data are
// big-endian; D16 needs an even address, D32 one divisible by 4; an access
// that nothing answers is a bus error (I_ERR_BERR).
//
// Word serial (VXI-1), on a message module's registers: a write of data
// low (0x0E) with Write Ready set is a command; Read Ready (response bit
// 10) says that data low holds the response, which a read takes.  Bit 11
// is ERR* (clear while an error waits for Read Protocol Error), bit 9
// Write Ready, bit 12 DIR (a Byte Available is taken), bit 13 DOR (a
// reply byte waits for Byte Request).  Commands: Byte Available 0xBCxx /
// 0xBDxx (END), Byte Request 0xDEFF (response: the byte, bit 8 END),
// Clear 0xFFFF, Trigger 0xEDFF, Read STB 0xCFFF, Clear Lock 0xEFFF, Set
// Lock 0xEEFF, Read Protocol 0xDFFF, Read Protocol Error 0xCDFF, Identify
// Commander 0xBExx, Begin Normal Operation 0xFCFF / 0xFDFF, End 0xC9FF,
// Abort 0xC8FF, Read Handlers 0xC7FF, Read Interrupters 0xCAFF, Read
// Servant Area 0xCEFF, Assign Handler Line 0xA9xx, Assign Interrupter Line
// 0xAAxx.  An unknown command sets ERR* with 0xFFFC (Unsupported Command);
// a command while a response is unread sets it with 0xFFFD.  A rising
// request for service of the 488.2 engine sends the Request True signal
// 0xFD00 + la: on the module's interrupter line when one is assigned, else
// as a write of the commander's (logical address 0) signal register.
//
// Threads: every entry locks the mainframe's one mutex; nothing waits
// while it is held.  The model advances on access or by the host clock
// (a slow reply is held back until its time has come), never on a thread
// of its own.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kdsim {

enum class VxiSpace : uint8_t { A16 = 16, A24 = 24, A32 = 32 };

// The address space of a VME address modifier (A16 0x29/0x2D, A24
// 0x39/0x3D and the block modifiers 0x3B/0x3F, A32 0x09/0x0D and
// 0x0B/0x0F); false for any other modifier.
bool vxi_space_of_am(uint8_t am, VxiSpace &space);
// The plain data modifier of a space (A16 0x29, A24 0x39, A32 0x09).
uint8_t vxi_default_am(VxiSpace space);

// Extender: an MXI extender (extended class, subclass 0x7FF6) with the
// bus of the modules whose `bus` names it behind it.
enum class VxiKind : uint8_t { Commander, Message, Register, Memory, Extender };

// The faults a module can be given (kdvxisim fault, VxiMainframe::fault).
enum class VxiFault : uint8_t {
    None,
    Missing,    // nothing of the module answers
    BusError,   // its memory and device-dependent registers are bus errors
    LostIrq,    // its interrupts and signals never reach the bus
    WsTimeout,  // word serial stalls: Write and Read Ready stay clear
    WsError,    // the next command sets ERR*; Read Protocol Error answers value
    NormalOp,   // Begin and End Normal Operation answer value
    OffBus,     // (logical address 0) the link unit leaves the 1394 bus
};

// The text names of the faults ("missing", "buserror", "lostirq",
// "wstimeout", "wserror", "normalop", "offbus", "none").
bool vxi_fault_of_name(const std::string &name, VxiFault &fault);
const char *vxi_fault_name(VxiFault fault);

// The model codes of the modules at logical address 0 (maker 0x5D7, codes
// below 256: each is its bus's slot 0 device): the link unit, and the
// embedded controller of its mainframe.
constexpr uint16_t kLinkUnitModel = 0x0A1;
constexpr uint16_t kEmbeddedControllerModel = 0x0E8;
// The link unit's A24 shared memory (bytes), at its offset register.
constexpr uint32_t kLinkUnitMemory = 0x20000;

// What the bench says of one module.
struct VxiModuleConfig {
    int la = -1;
    VxiKind kind = VxiKind::Register;
    int slot = -1;                 // -1: none given
    uint16_t manufacturer = 0x5D7;  // 12 bits
    uint16_t model = 0;             // 12 bits
    std::string identity;           // message modules: *IDN? answer
    VxiSpace mem_space = VxiSpace::A16;  // A16: no memory
    uint32_t mem_base = 0, mem_size = 0;
    bool passed = true;  // false: its self test fails (status bit 2 clear)
    // The bus it lies on: 0 the mainframe's own backplane, else the logical
    // address of the extender it lies behind (its slot and MODID line are
    // that bus's).
    int bus = 0;
    // Dynamically configured (> 0, the number of addresses it takes): it
    // answers at logical address 255 while its bus's MODID line of its slot
    // is asserted, until a write of its logical-address register (0) names
    // its first address; SYSRESET takes it back to 255.  At 255 its offset
    // register reads the number when above 1.
    int dynamic = 0;
    // Word-serial answers (-1 the built-in ones: a commander 255 / 7
    // handlers / no interrupters, a servant 0 / none / 1): servant area,
    // the handler and interrupter counts; Read Protocol's response (-1
    // built in, kNoReadProtocol: the command is unsupported).
    int servant_area = -1, handlers = -1, interrupters = -1;
    int read_protocol = -1;
    // Extenders: whether the card is interlocked at reset (MXI status bit
    // 10); a write of 1 to its interlock byte (0x21) interlocks it.
    bool interlocked = true;
};

constexpr int kNoReadProtocol = -2;

// One interrupt or signal as the bus carries it: line 1-7, or 0 for a
// signal-register write to the commander.
struct VxiInterrupt {
    uint8_t line;
    uint16_t status_id;
};

class Instrument488;
class VxiMainframe;

// A module on the backplane: the configuration registers and word serial
// are the base's; a module model overrides the hooks.  Hooks run under the
// mainframe's mutex and must not call back into the mainframe's public
// entries (they use the protected helpers).
class VxiModule {
public:
    explicit VxiModule(const VxiModuleConfig &config);
    virtual ~VxiModule();

    const VxiModuleConfig &config() const { return config_; }
    // The logical address it answers at now (a dynamically configured
    // module: 255 until configured).
    int la() const { return address_; }
    // Whether a configuration-register access of logical address la on
    // its bus reaches it (modid: that bus's MODID lines).
    bool answers_at(int la, uint16_t modid) const;
    // Extenders: whether la lies in its enabled logical-address window,
    // that is, an access reaches the bus behind it.
    virtual bool window_holds(int la) const;
    // ID register: class bits 15-14, address space bits 13-12, maker.
    uint16_t id_register() const;
    uint16_t device_type() const;
    uint16_t status_register() const;
    // Device-class name for the list: memory, extended, message, register.
    const char *class_name() const;
    bool has_memory() const { return config_.mem_space != VxiSpace::A16 && config_.mem_size != 0; }
    uint32_t memory_base() const;

    // Configuration-register access at offset 0-0x3E (even), D16.  False:
    // a bus error.
    virtual bool read_reg(uint32_t offset, uint16_t &value);
    virtual bool write_reg(uint32_t offset, uint16_t value);
    // Memory byte access at offset within the module's memory.
    virtual bool read_mem(uint32_t offset, uint8_t &value);
    virtual bool write_mem(uint32_t offset, uint8_t value);
    // A TTL (0-7) or ECL (8-9) trigger pulse reached the module.
    virtual void on_trigger(int line);
    // SYSRESET: back to the bench state.
    virtual void reset();

    VxiFault fault = VxiFault::None;
    uint16_t fault_value = 0;

protected:
    friend class VxiMainframe;
    // Word serial: a command arrived (Write Ready was set); the module sets
    // a response with respond().
    virtual void ws_command(uint16_t command);
    // Whether a reply byte waits for Byte Request (DOR).
    virtual bool reply_waiting();
    void respond(uint16_t value);
    void ws_error(uint16_t rpe);
    // Sends the signal 0xFD00 + la or another status/ID from this module.
    void send_signal(uint16_t status_id);
    uint16_t protocol_register() const;
    int handler_count() const;
    int interrupter_count() const;

    VxiModuleConfig config_;
    VxiMainframe *bus_ = nullptr;
    int address_ = -1;
    uint16_t control_ = 0, offset_ = 0, data_high_ = 0;
    bool sysfail_inhibit_ = false, passed_ = true, ready_ = true;
    bool write_ready_ = true, read_ready_ = false, err_ = false;
    uint16_t response_ = 0, rpe_ = 0xFFFF;
    uint8_t interrupter_line_ = 0, handler_line_ = 0;
    uint16_t commander_ = 0xFF;
    bool normal_ = false;
    std::vector<uint8_t> memory_;
    std::map<uint32_t, uint16_t> dev_regs_;
};

class VxiMainframe {
public:
    VxiMainframe();
    ~VxiMainframe();

    // Builds the backplane from module configurations (replacing what was
    // there) and keeps them as the bench state SYSRESET returns to.
    void configure(const std::vector<VxiModuleConfig> &modules);

    // One access of width 1, 2 or 4 bytes.  0, I_ERR_BERR (nothing
    // answers, a misaligned address), I_ERR_PARAM (a bad width or
    // modifier).
    int read(uint8_t am, uint32_t address, int width, uint32_t &value);
    int write(uint8_t am, uint32_t address, int width, uint32_t value);
    // A block move of count bytes in accesses of width bytes, the address
    // advancing (increment) or staying (FIFO).  *moved receives the bytes
    // moved before a bus error stopped it.
    int block_read(uint8_t am, uint32_t address, int width, bool increment, uint8_t *out, uint32_t count,
                   uint32_t *moved);
    int block_write(uint8_t am, uint32_t address, int width, bool increment, const uint8_t *in, uint32_t count,
                    uint32_t *moved);

    // A whole message to a message module over word serial ("*IDN?"
    // without its line feed); its reply without the line feed.  Reaches
    // the module through its registers as a commander would, waiting for
    // a slow reply at most timeout_ms of the host clock (never while
    // holding the mutex).  0, I_ERR_BERR, I_ERR_NODEV (no message module
    // at la), I_ERR_TIMEOUT.
    int query(int la, const std::string &message, std::string &reply, uint32_t timeout_ms);
    // One word-serial command through the registers; *response (may be
    // null) receives the response when one is expected.
    int ws_command(int la, uint16_t command, bool response_expected, uint16_t *response, uint32_t timeout_ms);
    // The response of a command sent before (Read Ready, then data low).
    int ws_response(int la, uint16_t *response, uint32_t timeout_ms);
    // Waits until the servant has a reply byte for Byte Request (DOR).
    int ws_wait_data(int la, uint32_t timeout_ms);

    // The list lines "LA <la> slot <s> class <c> manufacturer 0x<m>
    // model 0x<m>", one per module that is not missing, in the order of
    // the bench's addresses (a dynamically configured module shows where
    // it answers now: 255 until it is moved).
    std::vector<std::string> list();

    // I_ERR_PARAM for an la without a module (or OffBus not at 0).
    int fault(int la, VxiFault fault, uint16_t value);
    VxiFault fault_of(int la);

    // Interrupts: the lines asserted (bit n-1 for line n) and the
    // acknowledge of one line: the status/ID of its first interrupter.
    // I_ERR_BERR when nothing interrupts on the line.
    uint8_t irq_lines();
    int iack(int line, uint16_t &status_id);
    // The module at la asserts an interrupt on line 1-7 (0: writes its
    // status/ID to the commander's signal register) or withdraws its
    // interrupt from the line (a signal cannot be withdrawn).  I_ERR_PARAM
    // for no module at la or a line above 7.  A module with LostIrq raises
    // nothing.
    int interrupt(int la, int line, uint16_t status_id, bool assert);
    // Signal-register writes that reached the commander, oldest first.
    bool take_signal(uint16_t &status_id);
    // A pulse on TTL line 0-7 or ECL line 0-1 (ecl: lines 8-9).
    int trigger(bool ecl, int line);
    // Trigger pulses seen since the start, per line (0-9).
    uint32_t trigger_count(int line);

    // SYSRESET: every module back to its bench state, interrupts and
    // signals dropped.
    void sysreset();
    // SYSFAIL: some module that has not passed and has no inhibit.
    bool sysfail();
    // MODID: the lines of slots 0-12 (bit n slot n) driven by slot 0, of
    // the mainframe's own backplane (bus 0) or of the bus behind the
    // extender at that logical address.  A register-based slot 0 module
    // (and an extender whose model is below 256, for its own bus) drives
    // them by writes of its protocol register: bits 0-12 the lines while
    // bit 13 is set, none while it is clear.
    void set_modid(uint16_t slots, int bus = 0);
    uint16_t modid(int bus = 0);
    // The ready bit of logical address 0 (status bit 3).
    void set_commander_ready(bool ready);
    bool commander_ready();

    // Called (without the mutex) whenever an interrupt or signal became
    // pending or a trigger pulse ran; the link unit forwards them.
    void set_event_hook(std::function<void()> hook);

    // Makes a module for a configuration (a hook for module models of a
    // kind or maker/model): returns null to take the built-in model.
    using ModuleFactory = std::function<std::unique_ptr<VxiModule>(const VxiModuleConfig &)>;
    void set_module_factory(ModuleFactory factory);

    // For module hooks (the mutex is held): queue an interrupt (line 1-7)
    // or signal (line 0), and read the commander's ready bit and MODID.
    void raise_locked(const VxiModule &from, VxiInterrupt irq);
    bool commander_ready_locked() const { return commander_ready_; }
    uint16_t modid_locked(int bus = 0) const;
    void set_modid_locked(int bus, uint16_t slots);

private:
    // The module whose registers an A16 access of la reaches: a module of
    // the bus, else one behind an extender of the bus whose window holds la.
    VxiModule *module_at(int la);
    VxiModule *module_on(int bus, int la, int depth);
    VxiModule *memory_owner(VxiSpace space, uint32_t address, uint32_t &offset);
    int access(bool write, uint8_t am, uint32_t address, int width, uint32_t &value);
    int reg_access(bool write, uint32_t address, int width, uint32_t &value);
    void notify();

    std::mutex m_;
    std::vector<VxiModuleConfig> bench_;
    std::map<int, std::unique_ptr<VxiModule>> modules_;
    std::deque<VxiInterrupt> pending_;  // lines 1-7, in order raised
    std::deque<uint16_t> signals_;
    uint32_t triggers_[10] = {};
    std::map<int, uint16_t> modid_;  // by bus
    bool commander_ready_ = false;
    bool events_ = false;
    std::function<void()> hook_;
    ModuleFactory factory_;
};

}  // namespace kdsim
