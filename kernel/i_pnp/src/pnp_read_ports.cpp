// The read-port candidates and their flags.
#include "i_pnp/pnp.h"

namespace {

constexpr uint32_t kFirst = 0x203, kLast = 0x3FF;
constexpr int kCandidates = 128;
constexpr int kSearchStart = 29;  // 0x277

uint16_t flags[kCandidates];
bool flags_set = false;

void set_flags() {
    if (flags_set) return;
    for (uint16_t &f : flags) f = 1;
    flags_set = true;
}

}  // namespace

void pnpFindNextRead(uint32_t &port) {
    set_flags();
    for (int n = 0; n < kCandidates; ++n) {
        // The index wraps, so after 127 (0x3FF) comes 0 (0x203), and the search ends at index 28
        // (0x273).
        const int i = (kSearchStart + n) % kCandidates;
        if (flags[i]) {
            port = kFirst + 4 * static_cast<uint32_t>(i);
            return;
        }
    }
    port = 0;
}

void pnpMarkReadBad(uint32_t port) {
    // The flags must be set up first, or the first later search would set them all again and lose
    // this mark.
    set_flags();
    if (port < kFirst || port > kLast || (port - kFirst) % 4 != 0) return;
    flags[(port - kFirst) / 4] = 0;
}
