// Finding the PCI card (its identifiers, subsystem word and EEPROM serial
// number) and loading its FPGA.
#include <string.h>

#include "b_pci/pci.h"
#include "i_quarn/quarn.h"
#include "ierrno.h"

namespace {

// The PCI bus's map space of PCI memory.
constexpr int32_t kPciMemory = 0xA00;
constexpr int kConfigBytes = 256;
constexpr unsigned short kMs = 1000;  // pil_short_delay's 1 ms

// Configuration bytes are stored least significant first: B5 10 34 12 reads as 0x123410B5. Each
// byte is widened before its shift so that the top one cannot reach a sign bit.
uint32_t config_word(const uint8_t *config, unsigned offset) {
    return uint32_t{config[offset]} | uint32_t{config[offset + 1]} << 8 | uint32_t{config[offset + 2]} << 16 |
           uint32_t{config[offset + 3]} << 24;
}

}  // namespace

// Fills window_port in QUARN_WINDOW_* order, taking each base from its own register with the flag
// bits removed.
int quarn::map_card(session &s, const uint8_t *config) {
    for (unsigned i = 0; i < QUARN_WINDOWS; ++i) {
        void *address = nullptr;
        const uint32_t base = config_word(config, QUARN_WINDOW_BAR[i]) & ~QUARN_BAR_FLAGS;
        if (int r = parent->bmap(s, address, kPciMemory, base, QUARN_WINDOW_LENGTH[i], this, 0)) {
            log_line(1, ": setup, quarn bmap() failed");
            // Mend: the windows already mapped are given back, so a failed
            // search leaves nothing mapped.
            for (unsigned j = 0; j < i; ++j) {
                parent->bunmap(s, reinterpret_cast<void *>(window_port[j]), kPciMemory, 0, QUARN_WINDOW_LENGTH[j],
                               this);
                window_port[j] = 0;
            }
            return r;
        }
        window_port[i] = reinterpret_cast<uintptr_t>(address);
    }
    return 0;
}

// A failing window does not stop the others from being released; the first error is the one
// returned.
int quarn::unmap_card(session &s) {
    int first = 0;
    for (unsigned i = 0; i < QUARN_WINDOWS; ++i) {
        int r = parent->bunmap(s, reinterpret_cast<void *>(window_port[i]), kPciMemory, 0, QUARN_WINDOW_LENGTH[i],
                               this);
        window_port[i] = 0;
        if (r != 0 && first == 0) {
            log_line(1, ": setup, quarn bunmap() failed");
            first = r;
        }
    }
    return first;
}

// Clocks the read command out and the serial number in by hand. Both the bridge and the FPGA
// status window must be mapped, since the EEPROM's answer appears as a bit of the FPGA status.
uint32_t quarn::read_serial() {
    bridge(QUARN_BRIDGE_SELECT);
    pil_short_delay(kMs);
    for (int bit = QUARN_EEPROM_COMMAND_BITS - 1; bit >= 0; --bit) {
        // 0x1B2 goes out as 1 1011 0010. The data bit is set up with the clock low and kept
        // unchanged while the clock rises.
        const uint32_t low = QUARN_BRIDGE_SELECT | ((QUARN_EEPROM_READ >> bit) & 1 ? QUARN_BRIDGE_DATA : 0);
        bridge(low);
        pil_short_delay(10);
        bridge(low | QUARN_BRIDGE_CLOCK);
    }
    pil_short_delay(kMs);
    uint32_t value = 0;
    for (int bit = 0; bit < QUARN_EEPROM_DATA_BITS; ++bit) {
        bridge(QUARN_BRIDGE_SELECT);
        pil_short_delay(100);
        bridge(QUARN_BRIDGE_SELECT | QUARN_BRIDGE_CLOCK);
        pil_short_delay(100);
        // The first bit read ends up as bit 31 after 32 shifts.
        value = value << 1 | ((fpga_status() & QUARN_FPGA_EEPROM_DATA) ? 1u : 0u);
    }
    bridge(QUARN_BRIDGE_IDLE);
    return value;
}

// Success leaves the matching card's windows mapped and irq set, which card_setup relies on. The
// loop ends when find_card has no n-th card left.
int quarn::find_pnp(session &, uint32_t vendor, uint32_t device, uint32_t subsystem, uint32_t serial) {
    // A session of its own: no timeout, and it may not wait.
    session t;
    t.may_block = 0;
    t.mode &= ~KDIB_MODE_MAYWAIT;
    pci_bus = pci_slot = 0;
    if (!parent) return fail(I_ERR_INTERNAL, 112);
    auto *bus = static_cast<pci *>(parent);
    uint8_t config[kConfigBytes];
    for (int n = 0;; ++n) {
        memset(config, 0, sizeof config);
        int bus_number = pci_bus, slot = pci_slot;
        if (bus->find_card(vendor, device, n, config, kConfigBytes, &bus_number, &slot) != 0) return I_ERR_NORSRC;
        // Compared before mapping, so a card with another subsystem word never sees a bridge
        // write.
        if (config_word(config, QUARN_CFG_SUBSYSTEM) != subsystem) continue;
        if (int r = map_card(t, config)) return r;
        irq = config[QUARN_CFG_IRQ];
        if (read_serial() == serial) return 0;
        if (int r = unmap_card(t)) return r;
    }
}

// Pulses the program line low for about 1 ms between two idle levels, then has load_image_c send
// the image.
int quarn::config_pcipnp() {
    static constexpr uint32_t kPulse[] = {QUARN_BRIDGE_IDLE, QUARN_BRIDGE_PROGRAM, QUARN_BRIDGE_IDLE};
    for (uint32_t word : kPulse) {
        bridge(word);
        pil_short_delay(kMs);
    }
    return load_image_c(
        [](const zelph &card, bool configured) {
            // The loader polls through this callback for two different conditions: ready while
            // configured is false, and done when it is true.
            const uint8_t state = static_cast<const quarn &>(card).fpga_status();
            return (state & (configured ? QUARN_FPGA_CONFIGURED : QUARN_FPGA_READY)) != 0;
        },
        1);
}
