// The command module's own command set (secondary 0).
#include <strings.h>

#include <cctype>
#include <cstdlib>

#include "module_state.h"

namespace kdsim {

namespace {

// Parses one text message sent to the command module and carries it out against the module's state
// and its VXI backplane. CommandModule::execute logs the message, looks for a canned reply, and
// otherwise hands the text to an Executor. That walks it unit by unit with a Cursor, which holds
// the read position: a unit's header is taken first, and the chosen handler then reads its own
// arguments from the same Cursor. Replies collect in one string, while failures go to the error
// queue in State and stay there for a later SYST:ERR?. State outlives the Executor, which is built
// anew for each message.
constexpr uint32_t kA16Base = 0x1F0000, kA24Base = 0x200000, kA24End = 0xE00000;
constexpr int kBusError = 2007;

// One unit of a message being parsed.
class Cursor {
public:
    // Keeps a reference to the text, not a copy, so the string must outlive the Cursor.
    explicit Cursor(const std::string &text) : t_(text) {}
    bool at_end() {
        skip_space();
        return i_ >= t_.size();
    }
    bool at(char c) {
        skip_space();
        return i_ < t_.size() && t_[i_] == c;
    }
    bool take(char c) {
        if (!at(c)) return false;
        ++i_;
        return true;
    }
    // The header up to a space, ';' or the end, upper-cased.
    std::string header() {
        skip_space();
        std::string h;
        while (i_ < t_.size() && !std::isspace(static_cast<unsigned char>(t_[i_])) && t_[i_] != ';')
            h.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(t_[i_++]))));
        // A unit after ';' may start at the root with a colon, as in ";:DIAG:POKE"; dropping it
        // lets unit() compare against one spelling.
        if (!h.empty() && h[0] == ':') h.erase(0, 1);
        return h;
    }
    // Reads an unsigned decimal of at most 32 bits. On failure out is left alone, so callers
    // preset it and report the error themselves.
    bool number(uint32_t &out) {
        skip_space();
        if (i_ < t_.size() && t_[i_] == '+') ++i_;
        // strtoull would itself accept blanks or a sign, so a digit is demanded first; "+-5" fails
        // here.
        if (i_ >= t_.size() || !std::isdigit(static_cast<unsigned char>(t_[i_]))) return false;
        char *end = nullptr;
        unsigned long long v = std::strtoull(t_.c_str() + i_, &end, 10);
        // A number too long for 64 bits comes back from strtoull as its maximum, so this test
        // refuses it too.
        if (v > 0xFFFFFFFFull) return false;
        i_ = static_cast<size_t>(end - t_.c_str());
        out = static_cast<uint32_t>(v);
        return true;
    }
    // A value that may be negative: its two's complement bits.
    bool value(uint32_t &out) {
        const bool negative = take('-');
        if (!number(out)) return false;
        // Unsigned subtraction wraps: "-1" gives 0xFFFFFFFF, which poke() then cuts to 0xFFFF for
        // a 16-bit access.
        if (negative) out = 0u - out;
        return true;
    }
    std::string word() {
        skip_space();
        std::string w;
        while (i_ < t_.size() && std::isalpha(static_cast<unsigned char>(t_[i_])))
            w.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(t_[i_++]))));
        return w;
    }
    // A definite-length block "#<d><length><bytes>".
    bool block(std::string &out) {
        // The digit count must be 1 to 9, so the indefinite form "#0" is refused. After take()
        // there is no skipping of blanks, because from here on each byte counts.
        if (!take('#') || i_ >= t_.size() || t_[i_] < '1' || t_[i_] > '9') return false;
        const size_t digits = static_cast<size_t>(t_[i_++] - '0');
        // Checked before the loop so that reading the length digits cannot run past the end of the
        // text.
        if (t_.size() - i_ < digits) return false;
        size_t length = 0;
        for (size_t k = 0; k < digits; ++k) {
            if (!std::isdigit(static_cast<unsigned char>(t_[i_]))) return false;
            length = length * 10 + static_cast<size_t>(t_[i_++] - '0');
        }
        if (t_.size() - i_ < length) return false;
        // The data are copied by length, whatever they hold. For "#14" and four bytes, digits is 1
        // and length 4, and i_ ends just behind the data, so a ';' inside them is not seen by
        // next_unit().
        out = t_.substr(i_, length);
        i_ += length;
        return true;
    }
    // Skips to the next unit; false at the end of the message.
    bool next_unit() {
        while (i_ < t_.size() && t_[i_] != ';') ++i_;
        if (i_ >= t_.size()) return false;
        ++i_;
        return true;
    }

private:
    void skip_space() {
        while (i_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[i_]))) ++i_;
    }
    const std::string &t_;
    size_t i_ = 0;
};

// The module's commands over its state and backplane.
class Executor {
public:
    Executor(CommandModule::State &state, VxiMainframe &bus, const CommandModuleConfig &config)
        : s_(state), bus_(bus), config_(config) {}

    std::string run(const std::string &message) {
        Cursor c(message);
        std::string reply;
        do {
            // In a do-while, continue still evaluates the condition, so an empty unit as in
            // "*CLS;;*IDN?" is passed over without an error.
            if (c.at_end()) continue;
            unit(c, reply);
        } while (c.next_unit());
        // One line feed ends the joined replies. With no reply the result stays empty, which tells
        // the caller there is nothing to send.
        return reply.empty() ? reply : reply + "\n";
    }

private:
    // Queues an error for SYST:ERR?. Once 30 are waiting, the newest entry is overwritten with
    // -350, so the 29 oldest survive and further errors are lost.
    void error(int code, const char *text) {
        if (s_.errors.size() >= CommandModule::State::kErrorLimit) {
            s_.errors.back() = {-350, "Queue overflow"};
            return;
        }
        s_.errors.emplace_back(code, text);
    }
    static void add(std::string &reply, const std::string &part) {
        if (!reply.empty()) reply += ";";
        reply += part;
    }

    // One access of 1 or 2 bytes at a module address; false: a bus error.
    bool access(bool write, uint32_t address, int bytes, uint32_t &value) {
        // The fault matches the start address of an access, so a 16-bit access at 2 passes when
        // only address 0 is listed.
        if (s_.faults.bus_errors.count(address)) return false;
        // Below 0x1F0000 lies the module's own memory, kept as a sparse map of the bytes written.
        if (address < kA16Base) {
            // An access may not straddle the end of local memory: 2 bytes at 0x1EFFFF fail.
            if (address + static_cast<uint32_t>(bytes) > kA16Base) return false;
            if (write) {
                // Big-endian: 0x1234 at address 0 stores 0x12 at 0 and 0x34 at 1. The read loop
                // below joins bytes in the same order, so the two must change together.
                for (int k = 0; k < bytes; ++k)
                    s_.local[address + k] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - k)));
                return true;
            }
            value = 0;
            for (int k = 0; k < bytes; ++k) {
                auto it = s_.local.find(address + k);
                // A byte never written reads as 0; looking it up with find() keeps reads from
                // adding entries to the map.
                value = value << 8 | (it == s_.local.end() ? 0u : it->second);
            }
            return true;
        }
        uint8_t am;
        // The 64 KB from 0x1F0000 are a window on A16 and are rebased to 0, so 0x1FC800 becomes
        // 0xC800. A24 addresses go out unchanged.
        if (address < kA24Base) {
            am = vxi_default_am(VxiSpace::A16);
            address -= kA16Base;
        } else if (address < kA24End) {
            am = vxi_default_am(VxiSpace::A24);
        } else {
            return false;
        }
        return (write ? bus_.write(am, address, bytes, value) : bus_.read(am, address, bytes, value)) == 0;
    }

    // Turns the width argument into a byte count; anything but 8 or 16 leaves 0 and is refused.
    static bool width_bytes(uint32_t bits, int &bytes) {
        bytes = bits == 8 ? 1 : bits == 16 ? 2 : 0;
        return bytes != 0;
    }

    void peek(Cursor &c, std::string &reply) {
        uint32_t address = 0, bits = 0, value = 0;
        int bytes = 0;
        // Arguments that cannot be parsed give -224, while a well-formed but unsupported width
        // gives -222 below.
        if (!c.number(address) || !c.take(',') || !c.number(bits)) return error(-224, "Illegal parameter value");
        if (!width_bytes(bits, bytes)) return error(-222, "Data out of range");
        if (!access(false, address, bytes, value)) return error(kBusError, "Bus error");
        if (!s_.faults.no_reply) add(reply, std::to_string(value));
    }

    void poke(Cursor &c) {
        uint32_t address = 0, bits = 0, value = 0;
        int bytes = 0;
        if (!c.number(address) || !c.take(',') || !c.number(bits) || !c.take(',') || !c.value(value))
            return error(-224, "Illegal parameter value");
        if (!width_bytes(bits, bytes)) return error(-222, "Data out of range");
        // Cuts the value to the access width without an error, which is also what makes negative
        // arguments fit.
        value &= bytes == 1 ? 0xFFu : 0xFFFFu;
        if (!access(true, address, bytes, value)) error(kBusError, "Bus error");
    }

    // UPL (read) and DOWN (write), MADD (address advancing by byte) or
    // SADD (16-bit accesses of one address).
    void block(Cursor &c, bool upload, bool single, std::string &reply) {
        if (s_.faults.refuse_blocks) return error(-113, "Undefined header");
        uint32_t address = 0, count = 0;
        std::string data;
        if (!c.number(address) || !c.take(',') || !(upload ? c.number(count) : c.block(data)))
            return error(-224, "Illegal parameter value");
        if (!upload) count = static_cast<uint32_t>(data.size());
        // SADD moves whole 16-bit words, so an odd count is refused before anything is accessed;
        // this also keeps data[k + 1] within the data.
        if (single && count % 2) return error(-222, "Data out of range");
        // A negative short_blocks means the fault is off; 0 is a real setting that yields an empty
        // block.
        if (upload && s_.faults.short_blocks >= 0) count = std::min(count, static_cast<uint32_t>(s_.faults.short_blocks));
        const int step = single ? 2 : 1;
        std::string bytes;
        for (uint32_t k = 0; k < count; k += static_cast<uint32_t>(step)) {
            uint32_t value = 0;
            if (!upload) {
                value = static_cast<uint8_t>(data[k]);
                if (single) value = value << 8 | static_cast<uint8_t>(data[k + 1]);
            }
            // A bus error ends the transfer at once. Bytes already written stay written, and an
            // upload drops what it has read so far instead of replying with part of it.
            if (!access(!upload, single ? address : address + k, step, value)) return error(kBusError, "Bus error");
            if (single) bytes.push_back(static_cast<char>(value >> 8));
            bytes.push_back(static_cast<char>(value));
        }
        if (!upload || s_.faults.no_reply) return;
        const std::string length = std::to_string(bytes.size());
        // Builds the same block form that Cursor::block reads: 4 bytes give "#14" and the data, 12
        // give "#212", and none give "#10".
        add(reply, "#" + std::to_string(length.size()) + length + bytes);
    }

    // The devices that answer, in address order.
    std::vector<const VxiModuleConfig *> devices() {
        std::vector<const VxiModuleConfig *> out;
        // Looping over addresses on the outside sorts the result whatever the order in the
        // configuration. A device is listed if its first A16 register, at 0xC000 + 64 * la, can be
        // read.
        for (int la = 0; la < 256; ++la)
            for (const VxiModuleConfig &d : config_.devices) {
                uint32_t id = 0;
                if (d.la == la && bus_.read(vxi_default_am(VxiSpace::A16), 0xC000u + 64u * la, 2, id) == 0)
                    out.push_back(&d);
            }
        return out;
    }

    // Builds one DLIS? record from two sources: class and memory base come from the device's
    // registers, the other fields from the configuration.
    std::string dlis(const VxiModuleConfig &d) {
        const uint32_t regs = 0xC000u + 64u * static_cast<uint32_t>(d.la);
        const uint8_t am = vxi_default_am(VxiSpace::A16);
        uint32_t id = 0, offset = 0;
        bus_.read(am, regs, 2, id);
        bus_.read(am, regs + 6, 2, offset);
        static const char *const kClasses[] = {"MEM", "EXT", "MSG", "REG"};
        std::string space = "NONE";
        uint32_t base = 0, size = 0;
        if (d.mem_space != VxiSpace::A16 && d.mem_size) {
            space = d.mem_space == VxiSpace::A24 ? "A24 " : "A32 ";
            // The offset register holds the upper address bits: 16 bits above the low 8 in A24, so
            // 0x2000 means 0x200000, and above the low 16 in A32.
            base = d.mem_space == VxiSpace::A24 ? offset << 8 : offset << 16;
            size = d.mem_size;
        }
        auto sec = config_.secondaries.find(d.la);
        const std::string rest = sec != config_.secondaries.end() ? "ADDR " + std::to_string(sec->second) : "IRQ 0";
        return std::to_string(d.la) + ",0," + std::to_string(d.manufacturer) + "," + std::to_string(d.model) + "," +
               std::to_string(d.slot) + ",0," + kClasses[id >> 14] + "," + space + "," + std::to_string(base) + "," +
               std::to_string(size) + "," + rest;
    }

    void conf(const std::string &h, Cursor &c, std::string &reply) {
        // The devices are probed again for each query, so the answer follows what responds on the
        // backplane now.
        const std::vector<const VxiModuleConfig *> list = devices();
        if (h == "VXI:CONF:DNUM?") return add(reply, std::to_string(list.size()));
        if (h == "VXI:CONF:DLAD?") {
            std::string las;
            for (const VxiModuleConfig *d : list) las += (las.empty() ? "" : ",") + std::to_string(d->la);
            return add(reply, las);
        }
        uint32_t la = 0;
        if (!c.number(la)) return error(-224, "Illegal parameter value");
        for (const VxiModuleConfig *d : list)
            if (d->la == static_cast<int>(la)) return add(reply, dlis(*d));
        error(-222, "Data out of range");
    }

    // OUTP:<line>:<rest>; true when the header is one of them.
    bool output(const std::string &h, Cursor &c) {
        if (h.compare(0, 5, "OUTP:") != 0) return false;
        const size_t colon = h.find(':', 5);
        const std::string line = h.substr(5, colon == std::string::npos ? std::string::npos : colon - 5);
        const std::string what = colon == std::string::npos ? "" : h.substr(colon + 1);
        // n indexes the arrays in State: TTLT0-7 become 0-7 and ECLT0-1 become 8-9. Any other line
        // name leaves -1, and unit() reports an undefined header.
        int n = -1;
        if (line.size() == 5 && line.compare(0, 4, "TTLT") == 0 && line[4] >= '0' && line[4] <= '7') n = line[4] - '0';
        if (line.size() == 5 && line.compare(0, 4, "ECLT") == 0 && line[4] >= '0' && line[4] <= '1')
            n = 8 + line[4] - '0';
        if (n < 0) return false;
        if (what == "SOUR") {
            if (c.word() != "INT") error(-224, "Illegal parameter value");
            else s_.source[n] = true;
        } else if (what == "STAT" || what == "LEV:IMM") {
            const std::string w = c.word();
            // Returns true in spite of the error: the header was recognised, and false would make
            // unit() queue -113 as well.
            if (w != "ON" && w != "OFF") return error(-224, "Illegal parameter value"), true;
            (what == "STAT" ? s_.on : s_.level)[n] = w == "ON";
        } else if (what == "IMM") {
            // A pulse needs both SOUR INT and STAT ON beforehand; the backplane is told the line's
            // number within its own group, so ECLT1 goes out as 1.
            if (!s_.on[n] || !s_.source[n]) error(-221, "Settings conflict");
            else bus_.trigger(n >= 8, n >= 8 ? n - 8 : n);
        } else {
            return false;
        }
        return true;
    }

    // Runs one unit. The headers are matched in full, so a handler can rely on the Cursor standing
    // right behind its header; what matches nothing queues -113.
    void unit(Cursor &c, std::string &reply) {
        const std::string h = c.header();
        if (h == "*IDN?") return add(reply, config_.identity);
        if (h == "*CLS") return s_.errors.clear();
        if (h == "SYST:ERR?") {
            if (s_.errors.empty()) return add(reply, "0,\"No error\"");
            // The entry is copied out before pop_front() destroys it. Reading an error therefore
            // removes it, oldest first.
            auto [code, text] = s_.errors.front();
            s_.errors.pop_front();
            return add(reply, std::to_string(code) + ",\"" + text + "\"");
        }
        if (h == "DIAG:PEEK?") return peek(c, reply);
        if (h == "DIAG:POKE") return poke(c);
        // h[9] is the letter after "DIAG:UPL:", M or S; "DIAG:DOWN:" is one longer, hence h[10]
        // below.
        if (h == "DIAG:UPL:MADD?" || h == "DIAG:UPL:SADD?") return block(c, true, h[9] == 'S', reply);
        if (h == "DIAG:DOWN:MADD" || h == "DIAG:DOWN:SADD") return block(c, false, h[10] == 'S', reply);
        if (h.compare(0, 9, "VXI:CONF:") == 0 && (h == "VXI:CONF:DNUM?" || h == "VXI:CONF:DLAD?" || h == "VXI:CONF:DLIS?"))
            return conf(h, c, reply);
        if (output(h, c)) return;
        error(-113, "Undefined header");
    }

    CommandModule::State &s_;
    VxiMainframe &bus_;
    const CommandModuleConfig &config_;
};

}  // namespace

std::string CommandModule::execute(const std::string &message) {
    // Recorded first, so that messages answered from replies appear among the commands as well.
    record(message);
    const std::string bare = !message.empty() && message.back() == '\n' ? message.substr(0, message.size() - 1) : message;
    // Canned replies are looked up by the whole message without its final line feed, case
    // included. A hit bypasses the Executor, so the message then changes no state and queues no
    // error.
    auto replaced = state_->replies.find(bare);
    if (replaced != state_->replies.end()) return replaced->second + "\n";
    return Executor(*state_, backplane_, config_).run(message);
}

}  // namespace kdsim
