// The command module's sections of a bench file.
#include <strings.h>

#include <cstdlib>
#include <sstream>

#include "kdsim/command_module.h"

namespace kdsim {

namespace {

// Base 0 lets strtoull take decimal, 0x hex and leading-zero octal, so "0x18" gives 24 and "010"
// gives 8. The first character must be a digit because strtoull itself would accept blanks and a
// sign, and "-1" would wrap to a huge value. An overflow comes back as ULLONG_MAX and fails the
// max test. On failure out keeps its old value.
bool number(const std::string &text, uint32_t max, uint32_t &out) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char *end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (*end || v > max) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// "<name>" or "<name>@<number>" out of a fault list.
bool parse_faults(const std::string &text, CommandModuleFaults &out) {
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        // For an item of blanks alone, find_first_not_of gives npos and the erase empties it;
        // below, npos + 1 wraps to 0, which is harmless on an empty string. The empty name then
        // matches no fault, so "noreply,,noblocks" is refused, while an empty text has no items
        // and passes.
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        const size_t at = item.find('@');
        const std::string name = item.substr(0, at);
        uint32_t n = 0;
        const bool has_number = at != std::string::npos && number(item.substr(at + 1), 0xFFFFFFFFu, n);
        // An '@' must be followed by a valid number, so "noreply@" fails here instead of passing
        // as a plain "noreply".
        if (at != std::string::npos && !has_number) return false;
        // Addresses accumulate in the set, while a repeated shortblocks keeps the last count. That
        // count is capped at 0x7FFFFFFF so the cast to int cannot turn negative, as -1 stands for
        // whole blocks.
        if (strcasecmp(name.c_str(), "buserror") == 0 && has_number) out.bus_errors.insert(n);
        else if (strcasecmp(name.c_str(), "shortblocks") == 0 && has_number && n <= 0x7FFFFFFF)
            out.short_blocks = static_cast<int>(n);
        else if (strcasecmp(name.c_str(), "noreply") == 0 && !has_number) out.no_reply = true;
        else if (strcasecmp(name.c_str(), "noblocks") == 0 && !has_number) out.refuse_blocks = true;
        else return false;
    }
    return true;
}

// A key listed here but not handled in command_module_from_bench would be accepted and silently
// ignored.
const char *const kModuleKeys[] = {"Identity", "Faults", "Log"};
const char *const kDeviceKeys[] = {"Kind", "Slot", "Manufacturer", "Model", "Identity", "Memory", "Secondary"};

template <size_t N>
bool known(const std::string &key, const char *const (&keys)[N]) {
    for (const char *k : keys)
        if (strcasecmp(k, key.c_str()) == 0) return true;
    return false;
}

}  // namespace

bool command_module_from_bench(const std::string &file, const std::string &section, int primary,
                               CommandModuleConfig &out, std::string &err) {
    // Starting from the defaults keeps devices of an earlier call out. After a failure out holds
    // whatever was read before it, so it is usable only when true is returned.
    out = CommandModuleConfig{};
    if (strncasecmp(section.c_str(), "CMDMOD", 6) != 0 || section.find('.') != std::string::npos) {
        err = "the module's section " + section + " is not named CMDMOD<n>";
        return false;
    }
    out.primary = primary;
    std::vector<VxiBenchSection> sections;
    if (!vxi_read_bench_file(file, sections)) {
        err = "cannot read " + file;
        return false;
    }
    bool found = false;
    // The dot after the section name keeps CMDMOD1 from picking up the devices of CMDMOD10.
    const std::string prefix = section + ".LA";
    for (const VxiBenchSection &s : sections) {
        const std::string where = "[" + s.name + "]: ";
        if (strcasecmp(s.name.c_str(), section.c_str()) == 0) {
            found = true;
            for (const auto &[key, value] : s.values) {
                if (!known(key, kModuleKeys)) {
                    err = where + "unknown key " + key;
                    return false;
                }
                if (strcasecmp(key.c_str(), "Identity") == 0 && !value.empty()) out.identity = value;
                if (strcasecmp(key.c_str(), "Log") == 0) out.log_file = value;
                if (strcasecmp(key.c_str(), "Faults") == 0 && !parse_faults(value, out.faults)) {
                    err = where + "Faults=" + value +
                          " is not a list of buserror@<address>, noreply, noblocks, shortblocks@<bytes>";
                    return false;
                }
            }
            continue;
        }
        if (s.name.size() <= prefix.size() || strncasecmp(s.name.c_str(), prefix.c_str(), prefix.size()) != 0)
            continue;
        uint32_t la = 0;
        // Address 0 is refused because create() puts the module itself there.
        if (!number(s.name.substr(prefix.size()), 255, la) || la == 0) {
            err = where + "not a logical address 1-255";
            return false;
        }
        // Differently spelled names can mean one address: LA24 and LA0x18 are both 24.
        for (const VxiModuleConfig &d : out.devices)
            if (d.la == static_cast<int>(la)) {
                err = where + "logical address " + std::to_string(la) + " is described twice";
                return false;
            }
        VxiModuleConfig device;
        std::string secondary;
        for (const auto &[key, value] : s.values) {
            if (!known(key, kDeviceKeys)) {
                err = where + "unknown key " + key;
                return false;
            }
            if (strcasecmp(key.c_str(), "Secondary") == 0) secondary = value;
        }
        // An empty string from the parser means success, and the assignment then leaves err empty.
        if ((err = vxi_parse_module(s, static_cast<int>(la), device)) != "") return false;
        if (!secondary.empty()) {
            uint32_t n = 0;
            // This check has to follow the parse, which sets device.kind. Two devices sharing a
            // secondary pass here and are refused by create().
            if (!number(secondary, 30, n) || n == 0 || device.kind != VxiKind::Message) {
                err = where + "Secondary=" + secondary + " is not 1-30 of a message-488 device";
                return false;
            }
            out.secondaries[static_cast<int>(la)] = static_cast<int>(n);
        }
        out.devices.push_back(device);
    }
    // Device sections alone do not make a module; its own section must exist, even without keys.
    if (!found) {
        err = "there is no section [" + section + "]";
        return false;
    }
    return true;
}

std::vector<VxiBenchSection> command_module_default_bench() {
    std::vector<VxiBenchSection> out = {{"CMDMOD0", {{"Identity", "KDIO,SIM-CMDMOD,0,1.0"}}}};
    // The default mainframe's devices, the message device at secondary 3.
    const std::string from = "MAINFRAME0.LA";
    // Each section is copied so that it can be renamed: MAINFRAME0.LA32 becomes CMDMOD0.LA32, and
    // sections outside the prefix are dropped.
    for (VxiBenchSection s : vxi_default_bench()) {
        if (s.name.compare(0, from.size(), from) != 0) continue;
        s.name = "CMDMOD0.LA" + s.name.substr(from.size());
        // Without a Secondary key the device would get no relay port and could not be addressed
        // from the GPIB.
        if (s.name == "CMDMOD0.LA24") s.values.emplace_back("Secondary", "3");
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace kdsim
