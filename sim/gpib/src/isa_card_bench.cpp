// The ISA GPIB card as a card model of the bench: a section with Bus=ISA
// and Model=gpib-isa, read as
//   Type=2|3|4|5           the card type (required)
//   Base=<port>            one of the card's I/O bases (default 0x250)
//   IRQ=<line>             the line it is wired to, one with a card code
//                          (required)
//   Slot=16|8              the slot's width (default 16)
//   SysCtl=1|0             the system-controller strap (default 1)
//   Faults=<name>,...      fpga-never-ready, fpga-never-done,
//                          broken-scratch, broken-buffer, pnp-never-active,
//                          no-engine-events
//                          (default none)
//   Serial=<number>        the Plug and Play serial (type 5: required, not 0;
//                          other types: none)
//   ExpansionSlot=<0-5>    a module in that expansion slot of the embedded
//                          controller (type 2 at 0x250, 0x270, 0x350, 0x370)
//   Instrument<N>=<primary>[,<secondary>] <*IDN? reply>
//                          an instrument on the card's bus (any number)
//   CommandModule=<primary> CMDMOD<n>
//                          a GPIB-VXI command module on the card's bus, its
//                          backplane in the sections CMDMOD<n> and
//                          CMDMOD<n>.LA<la> (kdsim/command_module.h)
// Numbers are decimal or 0x-hexadecimal.  A value that cannot be used is
// written to the event log (source "kdsim_gpib", naming the section, the
// key and why) and the card is not made; the PC then logs and skips the
// section.
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "i_zelph/zelph_card.h"
#include "kdsim/gpib_isa_card.h"
#include "winhost/logs.h"
#include "winhost/profile.h"

namespace kdsim {

namespace {

struct Section {
    const kdsim_pc_card *card;

    std::string value(const char *key) const {
        char buf[512];
        GetPrivateProfileStringA(card->section, key, "", buf, sizeof buf, card->file);
        return buf;
    }

    std::vector<std::string> keys() const {
        std::vector<char> buf(65536);
        DWORD n = GetPrivateProfileStringA(card->section, nullptr, "", buf.data(), static_cast<DWORD>(buf.size()),
                                           card->file);
        std::vector<std::string> out;
        for (DWORD i = 0; i < n && buf[i];) {
            out.emplace_back(buf.data() + i);
            i += static_cast<DWORD>(out.back().size()) + 1;
        }
        return out;
    }

    // Writes the reason to the event log; answers KDSIM_PC_INVALID.
    int refuse(const std::string &key, const std::string &text, const std::string &why) const {
        const std::string line = std::string("bench section [") + card->section + "]: " + key + "=" + text + ": " +
                                 why + "; the card is not made";
        if (HANDLE h = RegisterEventSourceA(nullptr, "kdsim_gpib")) {
            LPCSTR strings[1] = {line.c_str()};
            ReportEventA(h, EVENTLOG_WARNING_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
            DeregisterEventSource(h);
        }
        return KDSIM_PC_INVALID;
    }
};

bool parse_number(const std::string &text, unsigned long *out) {
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    char *end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (errno || *end) return false;
    *out = v;
    return true;
}

bool parse_faults(const std::string &text, GpibIsaCardFaults *out) {
    std::istringstream in(text);
    std::string name;
    while (std::getline(in, name, ',')) {
        name.erase(0, name.find_first_not_of(" \t"));
        name.erase(name.find_last_not_of(" \t") + 1);
        if (strcasecmp(name.c_str(), "fpga-never-ready") == 0) out->fpga_never_ready = true;
        else if (strcasecmp(name.c_str(), "fpga-never-done") == 0) out->fpga_never_done = true;
        else if (strcasecmp(name.c_str(), "broken-scratch") == 0) out->broken_scratch = true;
        else if (strcasecmp(name.c_str(), "broken-buffer") == 0) out->broken_buffer = true;
        else if (strcasecmp(name.c_str(), "pnp-never-active") == 0) out->pnp_never_active = true;
        else if (strcasecmp(name.c_str(), "no-engine-events") == 0) out->withhold_engine_events = true;
        else return false;
    }
    return true;
}

// "<primary>[,<secondary>] <reply>".
bool parse_instrument(const std::string &text, int *primary, int *secondary, std::string *reply) {
    const size_t space = text.find_first_of(" \t");
    if (space == std::string::npos) return false;
    const std::string address = text.substr(0, space);
    const size_t comma = address.find(',');
    unsigned long p, s = 0;
    if (!parse_number(address.substr(0, comma), &p) || p > 30) return false;
    if (comma != std::string::npos && (!parse_number(address.substr(comma + 1), &s) || s > 30)) return false;
    *primary = static_cast<int>(p);
    *secondary = comma == std::string::npos ? -1 : static_cast<int>(s);
    *reply = text.substr(text.find_first_not_of(" \t", space));
    return true;
}

// "Instrument" and digits.
bool instrument_key(const std::string &key) {
    constexpr size_t n = sizeof "Instrument" - 1;
    if (key.size() <= n || strncasecmp(key.c_str(), "Instrument", n) != 0) return false;
    return key.find_first_not_of("0123456789", n) == std::string::npos;
}

int make_card(kdsim_pc *pc, const kdsim_pc_card *card, void **instance) {
    const Section s{card};
    GpibIsaCardConfig config;
    config.owner = card->section;
    unsigned long n;
    std::string text = s.value("Type");
    if (!parse_number(text, &n) || n < 2 || n > 5) return s.refuse("Type", text, "not 2, 3, 4 or 5");
    config.type = static_cast<int>(n);
    text = s.value("Serial");
    if (config.type == ZELPH_TYPE_PLUG_AND_PLAY) {
        if (!parse_number(text, &n) || n == 0 || n > 0xFFFFFFFFul)
            return s.refuse("Serial", text, "not a Plug and Play serial number (1-0xFFFFFFFF)");
        config.pnp_serial = static_cast<uint32_t>(n);
    } else if (!text.empty()) {
        return s.refuse("Serial", text, "only a card of type 5 has one");
    }
    text = s.value("Base");
    if (!text.empty()) {
        if (!parse_number(text, &n) || !zelph_is_io_base(static_cast<uint32_t>(n)))
            return s.refuse("Base", text, "not an I/O base of the card (0x220, 0x250, 0x270, 0x280, 0x350, 0x370, "
                                          "0x380, 0x390)");
        config.base = static_cast<uint32_t>(n);
    }
    text = s.value("IRQ");
    if (!parse_number(text, &n) || n > 15 || zelph_irq_code(static_cast<unsigned>(n)) < 0)
        return s.refuse("IRQ", text, "not a line of the card (3, 5, 7, 9, 10, 11, 12, 15)");
    config.irq = static_cast<unsigned>(n);
    text = s.value("Slot");
    if (!text.empty()) {
        if (!parse_number(text, &n) || (n != 8 && n != 16)) return s.refuse("Slot", text, "not 8 or 16");
        config.eight_bit_slot = n == 8;
    }
    text = s.value("SysCtl");
    if (!text.empty()) {
        if (!parse_number(text, &n) || n > 1) return s.refuse("SysCtl", text, "not 0 or 1");
        config.system_controller_strap = n == 1;
    }
    text = s.value("ExpansionSlot");
    if (!text.empty()) {
        if (!parse_number(text, &n) || n >= KDSIM_PC_EXPANSION_SLOTS || config.type != ZELPH_TYPE_STREAM ||
            zelph_module_instance(config.base) < 0)
            return s.refuse("ExpansionSlot", text,
                            "not a slot 0-5 for a card of type 2 at 0x250, 0x270, 0x350 or 0x370");
        config.expansion_slot = static_cast<int>(n);
    }
    text = s.value("Faults");
    if (!parse_faults(text, &config.faults))
        return s.refuse("Faults", text,
                        "not a list of fpga-never-ready, fpga-never-done, broken-scratch, broken-buffer, "
                        "pnp-never-active, no-engine-events");

    struct Entry {
        std::string key;
        int primary, secondary;
        std::string reply;
    };
    std::vector<Entry> entries;
    for (const std::string &key : s.keys()) {
        if (!instrument_key(key)) continue;
        Entry e{key, 0, 0, ""};
        text = s.value(key.c_str());
        if (!parse_instrument(text, &e.primary, &e.secondary, &e.reply))
            return s.refuse(key, text, "not <primary 0-30>[,<secondary 0-30>] <*IDN? reply>");
        for (const Entry &other : entries)
            if (other.primary == e.primary && other.secondary == e.secondary)
                return s.refuse(key, text, "the address is " + other.key + "'s");
        entries.push_back(e);
    }

    CommandModuleConfig module;
    text = s.value("CommandModule");
    if (!text.empty()) {
        int secondary = 0;
        std::string name, why;
        if (!parse_instrument(text, &module.primary, &secondary, &name) || secondary != -1)
            return s.refuse("CommandModule", text, "not <primary 0-30> <section>");
        if (!command_module_from_bench(card->file, name, module.primary, module, why))
            return s.refuse("CommandModule", text, why);
        for (const Entry &e : entries)
            if (e.primary == module.primary) return s.refuse("CommandModule", text, "the address is " + e.key + "'s");
    }

    std::unique_ptr<GpibIsaCard> made;
    if (int r = GpibIsaCard::create(pc, config, &made)) return r;
    for (const Entry &e : entries) made->add_instrument(e.primary, e.secondary, e.reply);
    std::string why;
    if (!text.empty() && made->add_command_module(module, &why) != KDSIM_PC_OK)
        return s.refuse("CommandModule", text, why);
    *instance = made.release();
    return KDSIM_PC_OK;
}

void end_card(void *instance) { delete static_cast<GpibIsaCard *>(instance); }

const kdsim_pc_model kModel{KDSIM_GPIB_ISA_MODEL, make_card, end_card};

// Registered when the library is loaded.
__attribute__((constructor)) void register_at_load() { kdsim_gpib_isa_register(); }

}  // namespace

}  // namespace kdsim

extern "C" int kdsim_gpib_isa_register(void) {
    int r = kdsim_pc_register_model(&kdsim::kModel);
    return r == KDSIM_PC_EXISTS ? KDSIM_PC_OK : r;
}
