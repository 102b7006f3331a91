// The T8374 GPIO card as a card model of the bench: a section with Bus=ISA
// and Model=t8374, read as
//   Base=<port>             one of the card's I/O bases (default 0x228)
//   IRQ=<line>              the line it is wired to: 3, 5, 7, 9, 10, 11, 12
//                           or 15 (required)
//   Slot=16|8               the slot's width (default 16)
//   Peripheral=loopback|script
//                           what the peripheral sends: what it took, or
//                           only what a test scripts (default loopback)
//   ReadyDelay=none|<ms>|never
//                           when a handshake ends (default none)
// Numbers are decimal or 0x-hexadecimal.  A value that cannot be used is
// written to the event log (source "kdsim_gpio", naming the section, the
// key and why) and the card is not made; the PC then logs and skips the
// section.
#include <strings.h>

#include <cerrno>
#include <cstdlib>

#include "i_t8374/t8374_card.h"
#include "kdsim/gpio_card.h"
#include "winhost/logs.h"
#include "winhost/profile.h"

namespace kdsim {

namespace {

std::string value_of(const kdsim_pc_card *card, const char *key) {
    char buf[256];
    GetPrivateProfileStringA(card->section, key, "", buf, sizeof buf, card->file);
    return buf;
}

// Writes the reason to the event log; answers KDSIM_PC_INVALID.
int refuse(const kdsim_pc_card *card, const char *key, const std::string &text, const char *why) {
    const std::string line = std::string("bench section [") + card->section + "]: " + key + "=" + text + ": " + why +
                             "; the card is not made";
    if (HANDLE h = RegisterEventSourceA(nullptr, "kdsim_gpio")) {
        LPCSTR strings[1] = {line.c_str()};
        ReportEventA(h, EVENTLOG_WARNING_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
        DeregisterEventSource(h);
    }
    return KDSIM_PC_INVALID;
}

bool number(const std::string &text, unsigned long *out) {
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (errno || *end) return false;
    *out = v;
    return true;
}

int make_card(kdsim_pc *pc, const kdsim_pc_card *card, void **instance) {
    GpioCardConfig config;
    config.owner = card->section;
    unsigned long n;
    std::string text = value_of(card, "Base");
    if (!text.empty()) {
        if (!number(text, &n) || n > 0xFFFF) return refuse(card, "Base", text, "not an I/O base of the card");
        config.base = static_cast<uint32_t>(n);
        bool known = false;
        for (uint32_t b : T8374_IO_BASES) known = known || b == config.base;
        if (!known)
            return refuse(card, "Base", text,
                          "not an I/O base of the card (0x228, 0x238, 0x258, 0x288, 0x328, 0x348, 0x388, 0x398)");
    }
    text = value_of(card, "IRQ");
    if (!number(text, &n) || n > 15 || t8374_irq_code(static_cast<int32_t>(n)) < 0)
        return refuse(card, "IRQ", text, "not a line of the card (3, 5, 7, 9, 10, 11, 12, 15)");
    config.irq = static_cast<unsigned>(n);
    text = value_of(card, "Slot");
    if (!text.empty()) {
        if (!number(text, &n) || (n != 8 && n != 16)) return refuse(card, "Slot", text, "not 8 or 16");
        config.eight_bit_slot = n == 8;
    }
    text = value_of(card, "Peripheral");
    if (!text.empty()) {
        if (strcasecmp(text.c_str(), "loopback") == 0)
            config.loopback = true;
        else if (strcasecmp(text.c_str(), "script") == 0)
            config.loopback = false;
        else
            return refuse(card, "Peripheral", text, "not loopback or script");
    }
    text = value_of(card, "ReadyDelay");
    if (!text.empty()) {
        if (strcasecmp(text.c_str(), "none") == 0)
            config.ready_delay_ms = 0;
        else if (strcasecmp(text.c_str(), "never") == 0)
            config.ready_delay_ms = kGpioReadyNever;
        else if (number(text, &n) && n >= 1 && n <= 60000)
            config.ready_delay_ms = static_cast<int>(n);
        else
            return refuse(card, "ReadyDelay", text, "not none, never or 1-60000 ms");
    }
    std::unique_ptr<GpioCard> made;
    if (int r = GpioCard::create(pc, config, &made)) return r;
    *instance = made.release();
    return KDSIM_PC_OK;
}

void end_card(void *instance) { delete static_cast<GpioCard *>(instance); }

const kdsim_pc_model kModel{KDSIM_GPIO_MODEL, make_card, end_card};

// Registered when the library is loaded.
__attribute__((constructor)) void register_at_load() { kdsim_gpio_register(); }

}  // namespace

}  // namespace kdsim

extern "C" int kdsim_gpio_register(void) {
    int r = kdsim_pc_register_model(&kdsim::kModel);
    return r == KDSIM_PC_EXISTS ? KDSIM_PC_OK : r;
}
