// The line provider table over SerialLine (see kdsim/line_provider.h).
#include "kdsim/line_provider.h"

#include <memory>
#include <new>

#include "kdsim/serial_line.h"

namespace kdsim {
namespace {

// Each open allocates its own Hold, whose shared pointer keeps the line alive until close, even if
// the line is removed from the registry meanwhile.
struct Hold {
    std::shared_ptr<SerialLine> line;
};

// The opaque kdsim_line handle is really a Hold, so only pointers obtained from open, and not yet
// closed, may be passed in.
SerialLine &of(kdsim_line *l) { return *reinterpret_cast<Hold *>(l)->line; }

LineCounters counters_of(const kdsim_line_counters &c) {
    return LineCounters{c.cts, c.dsr, c.rng, c.dcd, c.brk, c.frame, c.parity, c.overrun};
}

// The entries are positional and must stay in the order of the struct's members in the header.
const kdsim_line_provider PROVIDER = {
    sizeof(kdsim_line_provider),
    [](const char *name) -> kdsim_line * {
        auto line = name ? SerialLine::find(name) : nullptr;
        if (!line) return nullptr;
        // A failed allocation gives the caller NULL, the same result as an unknown name, instead
        // of an exception crossing the C interface.
        return reinterpret_cast<kdsim_line *>(new (std::nothrow) Hold{std::move(line)});
    },
    [](kdsim_line *l) { delete reinterpret_cast<Hold *>(l); },
    [](kdsim_line *l, uint8_t *buf, size_t max) { return of(l).port_read(buf, max); },
    [](kdsim_line *l, const uint8_t *buf, size_t n, uint32_t ms) { return of(l).port_write(buf, n, ms); },
    [](kdsim_line *l) { return of(l).port_in_count(); },
    [](kdsim_line *l) { of(l).port_purge(); },
    [](kdsim_line *l, uint32_t ms, const kdsim_line_counters *seen, int want_data) {
        // The wait compares against a copy of the caller's counters, taken before it starts.
        return of(l).port_wait(ms, counters_of(*seen), want_data != 0) ? 1 : 0;
    },
    [](kdsim_line *l, const kdsim_line_settings *s) {
        LineSettings ls;
        ls.baud = s->baud;
        ls.data_bits = s->data_bits;
        ls.parity = s->parity;
        ls.stop_tenths = s->stop_tenths;
        ls.rtscts = s->rtscts != 0;
        ls.xonxoff = s->xonxoff != 0;
        return of(l).port_apply(ls) ? 1 : 0;
    },
    [](kdsim_line *l, int on) { of(l).port_set_dtr(on != 0); },
    [](kdsim_line *l, int on) { of(l).port_set_rts(on != 0); },
    [](kdsim_line *l, int on) { of(l).port_set_break(on != 0); },
    [](kdsim_line *l) { return of(l).port_modem(); },
    [](kdsim_line *l, kdsim_line_counters *out) {
        LineCounters c = of(l).port_counters();
        *out = kdsim_line_counters{c.cts, c.dsr, c.rng, c.dcd, c.brk, c.frame, c.parity, c.overrun};
    },
};

}  // namespace
}  // namespace kdsim

// The table is a static constant, so the caller must not free it.
extern "C" __attribute__((visibility("default"))) const kdsim_line_provider *kdsim_get_line_provider(void) {
    return &kdsim::PROVIDER;
}
