// The command module's GPIB side: its ports at the secondary addresses,
// the message framing (definite-length blocks may hold line feeds), the
// relays to the message devices and the command record.
#include "kdsim/command_module.h"

#include <cstdio>
#include <fstream>

#include "kdsim/gpib_instrument.h"
#include "module_state.h"
#include "winhost/paths.h"

namespace kdsim {

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;
// The longest a relay waits for a message device's reply (host clock).
constexpr uint32_t kRelayTimeoutMs = 2000;
// The module's own model code at logical address 0.
constexpr uint16_t kSelfModel = 0x0E1;

// One line of the log file: the message with C escapes.
std::string escaped(const std::string &message) {
    std::string out;
    for (unsigned char c : message) {
        if (c == '\n') out += "\\n";
        else if (c == '\\') out += "\\\\";
        else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else out.push_back(static_cast<char>(c));
    }
    return out;
}
}  // namespace

// A port: the module's own at secondary 0, a relay at a message device's.
// A relay stands for its device on the GPIB: it drives SRQ from the
// device's Request True signal until a serial poll, and a serial poll
// sends the device's status byte with MAV while the relay holds reply
// bytes.  The device's byte is read with Read STB over word serial, which
// clears the device's RQS, when the bus first asks for it (the bus asks
// again while the relay stays addressed); the RQS it read is owed to the
// controller until a poll's byte goes out, and a new message or request
// makes the next poll read the device again.
class CommandModule::Port : public GpibInstrument {
public:
    Port(CommandModule &owner, int secondary, int la)
        : GpibInstrument(owner.bus_, owner.primary_, secondary), owner_(owner), la_(la) {}

    int la() const { return la_; }
    void request_service() {
        requesting_ = true;
        read_ = false;
    }
    uint8_t drives() const override { return GpibInstrument::drives() | (requesting_ ? GPIB_SRQ : 0); }

protected:
    uint8_t poll_status(bool mav) override {
        if (la_ < 0) return GpibInstrument::poll_status(mav);
        if (!read_) {
            uint16_t stb = 0;
            if (owner_.backplane_.ws_command(la_, 0xCFFF, true, &stb, kRelayTimeoutMs) != 0) stb = 0;
            if (stb & 0x40) rqs_owed_ = true;
            device_byte_ = static_cast<uint8_t>(stb & ~0x50);
            read_ = true;
        }
        return static_cast<uint8_t>(device_byte_ | (rqs_owed_ ? 0x40 : 0) | (mav ? 0x10 : 0));
    }
    void poll_done(bool mav) override {
        if (la_ < 0) return GpibInstrument::poll_done(mav);
        read_ = false;
        rqs_owed_ = false;
        requesting_ = false;
    }

    void receive(uint8_t byte, bool eoi) override {
        read_ = false;
        message_.push_back(static_cast<char>(byte));
        if (framer_.take(byte) && !eoi) return;
        std::string message;
        message.swap(message_);
        framer_ = MessageFramer{};
        if (la_ < 0) {
            queue_reply(owner_.execute(message), 0);
            return;
        }
        if (!message.empty() && message.back() == '\n') message.pop_back();
        if (message.empty()) return;
        std::string reply;
        if (owner_.backplane_.query(la_, message, reply, kRelayTimeoutMs) == 0 &&
            message.find('?') != std::string::npos)
            queue_reply(reply + "\n", 0);
    }
    void cleared() override {
        message_.clear();
        framer_ = MessageFramer{};
    }

private:
    CommandModule &owner_;
    const int la_;  // -1: the module itself
    bool requesting_ = false;  // the device's Request True came, no poll since
    bool read_ = false;        // device_byte_ is the device's status as it stands
    bool rqs_owed_ = false;    // an RQS read from the device that no poll sent yet
    uint8_t device_byte_ = 0;  // without RQS and MAV
    std::string message_;
    MessageFramer framer_;
};

bool MessageFramer::take(uint8_t byte) {
    switch (state) {
    case Text:
        if (byte == '#') state = Hash;
        return byte != '\n';
    case Hash:
        if (byte >= '1' && byte <= '9') {
            digits = byte - '0';
            length = 0;
            state = Digits;
            return true;
        }
        state = Text;
        return byte != '\n';
    case Digits:
        if (byte < '0' || byte > '9') {  // not a block after all
            state = Text;
            return byte != '\n';
        }
        length = length * 10 + (byte - '0');
        if (--digits == 0) state = length ? Data : Text;
        return true;
    case Data:
        if (--length == 0) state = Text;
        return true;
    }
    return true;
}

CommandModule::CommandModule(GpibBus &bus, const CommandModuleConfig &config)
    : bus_(bus), primary_(config.primary), config_(config), state_(std::make_unique<State>()) {
    state_->faults = config.faults;
}

int CommandModule::create(GpibBus &bus, const CommandModuleConfig &config, std::unique_ptr<CommandModule> *out,
                          std::string *err) {
    auto fail = [&](const std::string &why) {
        if (err) *err = why;
        return -1;
    };
    if (config.primary < 0 || config.primary > 30) return fail("the primary address is not 0-30");
    std::set<int> taken;
    for (const auto &[la, secondary] : config.secondaries) {
        if (secondary < 1 || secondary > 30) return fail("secondary " + std::to_string(secondary) + " is not 1-30");
        if (!taken.insert(secondary).second) return fail("secondary " + std::to_string(secondary) + " is used twice");
        bool message = false;
        for (const VxiModuleConfig &d : config.devices) message = message || (d.la == la && d.kind == VxiKind::Message);
        if (!message) return fail("logical address " + std::to_string(la) + " is no message device");
    }
    std::unique_ptr<CommandModule> made(new CommandModule(bus, config));
    bool has_zero = false;
    for (const VxiModuleConfig &d : config.devices) has_zero = has_zero || d.la == 0;
    if (!has_zero) {
        VxiModuleConfig self;
        self.la = 0;
        self.kind = VxiKind::Commander;
        self.slot = 0;
        self.model = kSelfModel;
        made->config_.devices.insert(made->config_.devices.begin(), self);
    }
    made->rebuild();
    Lock g(bus.mutex());
    made->ports_.push_back(std::make_unique<Port>(*made, 0, -1));
    for (const auto &[la, secondary] : config.secondaries)
        made->ports_.push_back(std::make_unique<Port>(*made, secondary, la));
    made->backplane_.set_event_hook([m = made.get()] { m->take_signals(); });
    *out = std::move(made);
    return 0;
}

CommandModule::~CommandModule() {
    backplane_.set_event_hook(nullptr);
    Lock g(bus_.mutex());
    ports_.clear();
}

// The signals that reached the module as commander: a device's Request
// True (0xFD00 + its logical address) makes its relay request service.
void CommandModule::take_signals() {
    Lock g(bus_.mutex());
    bool requested = false;
    uint16_t id = 0;
    while (backplane_.take_signal(id)) {
        if ((id & 0xFF00) != 0xFD00) continue;
        for (const auto &p : ports_)
            if (p->la() == (id & 0xFF)) {
                p->request_service();
                requested = true;
            }
    }
    if (requested) bus_.changed();
}

void CommandModule::rebuild() { backplane_.configure(config_.devices); }

void CommandModule::record(const std::string &message) {
    state_->commands.push_back(message);
    if (state_->commands.size() > State::kCommandLimit) state_->commands.erase(state_->commands.begin());
    if (config_.log_file.empty()) return;
    char path[4096];
    if (kdh_host_path(config_.log_file.c_str(), path, sizeof path) != 0) return;
    std::ofstream log(path, std::ios::app | std::ios::binary);
    log << escaped(message) << '\n';
}

std::vector<std::string> CommandModule::commands() {
    Lock g(bus_.mutex());
    return state_->commands;
}

void CommandModule::clear_commands() {
    Lock g(bus_.mutex());
    state_->commands.clear();
}

void CommandModule::set_reply(const std::string &message, const std::string &reply) {
    Lock g(bus_.mutex());
    if (reply.empty()) state_->replies.erase(message);
    else state_->replies[message] = reply;
}

CommandModuleFaults CommandModule::faults() {
    Lock g(bus_.mutex());
    return state_->faults;
}

void CommandModule::set_faults(const CommandModuleFaults &faults) {
    Lock g(bus_.mutex());
    state_->faults = faults;
}

}  // namespace kdsim
