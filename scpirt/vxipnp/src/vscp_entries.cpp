// The entries of the VXIplug&play build: the VISA session kept for card
// access, the instrument opened last, and the VISA form of card addresses.
#include <atomic>
#include <cctype>
#include <string>

#include "init.h"
#include "instrument.h"
#include "kdvscp.h"
#include "status/status.h"

namespace {

std::atomic<uint32_t> g_rm{0};

// "VXI::24" -> "vxi,24", "VXI::(24,25)" -> "vxi,(24,25)"; a text without
// "::" stands as it is.
std::string tovl_form(const std::string &address) {
    size_t sep = address.find("::");
    if (sep == std::string::npos) return address;
    std::string symbol = address.substr(0, sep);
    for (char &c : symbol) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return symbol + "," + address.substr(sep + 2);
}

struct InstallForm {
    InstallForm() { qarto::card_address_form = tovl_form; }
} install_form;

}  // namespace

extern "C" {

int vscp_set_rm(uint32_t rm) {
    if (rm == 0) return 4;
    g_rm.store(rm);
    return 0;
}

int vscp_take_rm(uint32_t *out) {
    if (out)
        *out = g_rm.load();
    else
        g_rm.store(0);
    return 0;
}

const kdvscp_instrument *vscp_last_instrument(void) {
    static thread_local kdvscp_instrument record;
    qarto::Instrument *in = qarto::instrument_by_id(qarto::process().last_opened);
    if (!in) return nullptr;
    auto *c = static_cast<qarto_exec_context *>(in->head.context);
    record = kdvscp_instrument{in->id,       in,        in->head.driver_record, c->status, &c->status->status_byte,
                               in->root,     in->common, c->status,              c->macro,  c->hooks};
    return &record;
}

void *vscp_instrument_new(void) { return os_mem_calloc(sizeof(qarto::Instrument)); }

void vscp_instrument_free(void *record) {
    if (record) os_mem_free(record);
}

}  // extern "C"
