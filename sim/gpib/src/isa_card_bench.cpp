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
#include "card_bench.h"
#include "i_zelph/zelph_card.h"
#include "kdsim/gpib_isa_card.h"

namespace kdsim {

namespace {

using bench::parse_number;

bool parse_faults(const std::string &text, GpibIsaCardFaults *out) {
    return bench::parse_flags(text, {{"fpga-never-ready", &out->fpga_never_ready},
                                     {"fpga-never-done", &out->fpga_never_done},
                                     {"broken-scratch", &out->broken_scratch},
                                     {"broken-buffer", &out->broken_buffer},
                                     {"pnp-never-active", &out->pnp_never_active},
                                     {"no-engine-events", &out->withhold_engine_events}});
}

int make_card(kdsim_pc *pc, const kdsim_pc_card *card, void **instance) {
    const bench::Section s{card};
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

    std::vector<bench::InstrumentEntry> entries;
    if (int r = bench::read_instruments(s, &entries)) return r;

    CommandModuleConfig module;
    text = s.value("CommandModule");
    if (!text.empty()) {
        int secondary = 0;
        std::string name, why;
        if (!bench::parse_instrument(text, &module.primary, &secondary, &name) || secondary != -1)
            return s.refuse("CommandModule", text, "not <primary 0-30> <section>");
        if (!command_module_from_bench(card->file, name, module.primary, module, why))
            return s.refuse("CommandModule", text, why);
        for (const bench::InstrumentEntry &e : entries)
            if (e.primary == module.primary) return s.refuse("CommandModule", text, "the address is " + e.key + "'s");
    }

    std::unique_ptr<GpibIsaCard> made;
    if (int r = GpibIsaCard::create(pc, config, &made)) return r;
    for (const bench::InstrumentEntry &e : entries) made->add_instrument(e.primary, e.secondary, e.reply);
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
