// The PCI GPIB card as a card model of the bench: a section with Bus=PCI
// and Model=gpib-pci, read as
//   IRQ=<line>             its interrupt line 0-15 (required)
//   PciBus=<0-7>           its bus (default 1)
//   Device=<0-31>          its device (default 0; not bus 0 device 0)
//   Subsystem=<word>       the configuration word at 0x2C (required)
//   Serial=<number>        the EEPROM's serial number (required)
//   SysCtl=1|0             the system-controller strap (default 1)
//   Configured=0|1         the FPGA holds its image from the start (default 0)
//   Faults=<name>,...      fpga-never-ready, fpga-never-done, broken-scratch
//   Instrument<N>=<primary>[,<secondary>] <*IDN? reply>
// Numbers are decimal or 0x-hexadecimal.  A value that cannot be used is
// written to the event log (source "kdsim_gpib") and the card is not made.
#include "card_bench.h"
#include "kdsim/gpib_pci_card.h"

namespace kdsim {

namespace {

using bench::parse_number;

// An optional number at most max into *out; false after the refusal.
bool optional(const bench::Section &s, const char *key, unsigned long max, const char *why, unsigned long *out,
              int *refused) {
    const std::string text = s.value(key);
    unsigned long n;
    if (text.empty()) return true;
    if (!parse_number(text, &n) || n > max) {
        *refused = s.refuse(key, text, why);
        return false;
    }
    *out = n;
    return true;
}

int make_card(kdsim_pc *pc, const kdsim_pc_card *card, void **instance) {
    const bench::Section s{card};
    GpibPciCardConfig config;
    config.owner = card->section;
    unsigned long n;
    std::string text = s.value("IRQ");
    if (!parse_number(text, &n) || n > 15) return s.refuse("IRQ", text, "not a line 0-15");
    config.irq = static_cast<unsigned>(n);
    text = s.value("Subsystem");
    if (!parse_number(text, &n) || n > 0xFFFFFFFFul) return s.refuse("Subsystem", text, "not a 32-bit word");
    config.subsystem = static_cast<uint32_t>(n);
    text = s.value("Serial");
    if (!parse_number(text, &n) || n > 0xFFFFFFFFul) return s.refuse("Serial", text, "not a 32-bit serial number");
    config.serial = static_cast<uint32_t>(n);
    int refused = KDSIM_PC_INVALID;
    unsigned long bus = config.bus, device = config.device, sysctl = 1, configured = 0;
    if (!optional(s, "PciBus", KDSIM_PC_PCI_BUSES - 1, "not a bus 0-7", &bus, &refused) ||
        !optional(s, "Device", KDSIM_PC_PCI_DEVICES - 1, "not a device 0-31", &device, &refused) ||
        !optional(s, "SysCtl", 1, "not 0 or 1", &sysctl, &refused) ||
        !optional(s, "Configured", 1, "not 0 or 1", &configured, &refused))
        return refused;
    if (bus == 0 && device == 0) return s.refuse("Device", "0", "bus 0 device 0 is the host bridge's");
    config.bus = static_cast<uint32_t>(bus);
    config.device = static_cast<uint32_t>(device);
    config.system_controller_strap = sysctl == 1;
    config.configured = configured == 1;
    text = s.value("Faults");
    if (!bench::parse_flags(text, {{"fpga-never-ready", &config.faults.fpga_never_ready},
                                   {"fpga-never-done", &config.faults.fpga_never_done},
                                   {"broken-scratch", &config.faults.broken_scratch}}))
        return s.refuse("Faults", text, "not a list of fpga-never-ready, fpga-never-done, broken-scratch");
    std::vector<bench::InstrumentEntry> entries;
    if (int r = bench::read_instruments(s, &entries)) return r;

    std::unique_ptr<GpibPciCard> made;
    if (int r = GpibPciCard::create(pc, config, &made)) return r;
    for (const bench::InstrumentEntry &e : entries) made->add_instrument(e.primary, e.secondary, e.reply);
    *instance = made.release();
    return KDSIM_PC_OK;
}

void end_card(void *instance) { delete static_cast<GpibPciCard *>(instance); }

const kdsim_pc_model kModel{KDSIM_GPIB_PCI_MODEL, make_card, end_card};

__attribute__((constructor)) void register_at_load() { kdsim_gpib_pci_register(); }

}  // namespace

}  // namespace kdsim

extern "C" int kdsim_gpib_pci_register(void) {
    int r = kdsim_pc_register_model(&kdsim::kModel);
    return r == KDSIM_PC_EXISTS ? KDSIM_PC_OK : r;
}
