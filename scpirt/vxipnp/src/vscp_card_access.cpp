// Card register access of the VXIplug&play build: each card's registers
// are read and written through a VISA INSTR session of its own, opened on
// the resource-manager session that entry 680 kept (or on one the library
// opens itself when none was given).  The card's TOVL session stays for
// what the run time does besides (interrupts, triggers, windows).
#include <atomic>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <string>

#include "init.h"
#include "kdvscp.h"
#include "records.h"
#include "visa.h"

namespace qarto {
namespace {

constexpr uintptr_t kA16Block = 64;  // bytes of a device's A16 register block

std::mutex g_open_mutex;     // opening of card sessions and of the library's own manager
ViSession g_own_rm = VI_NULL;  // opened here when 680 kept none; kept for the process

// "vxi1,24" -> "VXI1::24::INSTR" (the card's logical address, not the item's).
void remember_name(Card *card, const std::string &item) {
    std::string symbol = item.substr(0, item.find_first_of(",:"));
    for (char &c : symbol) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::snprintf(card->visa_name, sizeof card->visa_name, "%.16s::%d::INSTR", symbol.c_str(), card->la);
}

void release(Card *card) {
    if (card->visa) viClose(static_cast<ViSession>(card->visa));
    card->visa = 0;
}

struct InstallHooks {
    InstallHooks() { card_hooks = {remember_name, release}; }
} install_hooks;

ViSession manager() {
    uint32_t kept = 0;
    vscp_take_rm(&kept);
    if (kept) return static_cast<ViSession>(kept);
    if (g_own_rm == VI_NULL && viOpenDefaultRM(&g_own_rm) < VI_SUCCESS) g_own_rm = VI_NULL;
    return g_own_rm;
}

// The card's VISA session, opened on first use; 0 when it cannot be opened.
ViSession card_session(Card *card) {
    std::lock_guard<std::mutex> hold(g_open_mutex);
    if (card->visa) return static_cast<ViSession>(card->visa);
    ViSession rm = manager(), s = VI_NULL;
    if (rm == VI_NULL || !card->visa_name[0]) return VI_NULL;
    if (viOpen(rm, card->visa_name, VI_NULL, VI_NULL, &s) < VI_SUCCESS) return VI_NULL;
    card->visa = static_cast<uint32_t>(s);
    return s;
}

// The card of the instrument whose A16 block holds address (and whose TOVL
// session is handle, when handle is not 0), with the register's offset in
// that block; null when there is none or the offset is odd.
Card *card_of(void *instrument, int handle, const void *address, ViBusAddress *offset) {
    auto at = reinterpret_cast<uintptr_t>(address);
    for (Card *c = instrument ? static_cast<Instrument *>(instrument)->cards : nullptr; c; c = c->next) {
        auto base = reinterpret_cast<uintptr_t>(c->a16);
        if ((handle != 0 && c->session != handle) || !c->a16 || at < base || at - base >= kA16Block) continue;
        if ((at - base) & 1) return nullptr;
        *offset = at - base;
        return c;
    }
    return nullptr;
}

}  // namespace
}  // namespace qarto

extern "C" {

int vscp_read_register(void *instrument, int handle, void *address) {
    ViBusAddress offset = 0;
    qarto::Card *card = qarto::card_of(instrument, handle, address, &offset);
    ViSession s = card ? qarto::card_session(card) : VI_NULL;
    ViUInt16 value = 0;
    if (s == VI_NULL || viIn16(s, VI_A16_SPACE, offset, &value) < VI_SUCCESS) return -1;
    return value;
}

int vscp_write_register(void *instrument, int handle, void *address, int value) {
    ViBusAddress offset = 0;
    qarto::Card *card = qarto::card_of(instrument, handle, address, &offset);
    if (!card) return 4;
    ViSession s = qarto::card_session(card);
    if (s == VI_NULL) return 3;
    ViStatus st = viOut16(s, VI_A16_SPACE, offset, static_cast<ViUInt16>(value));
    return st < VI_SUCCESS ? static_cast<int>(st) : 0;
}

}  // extern "C"
