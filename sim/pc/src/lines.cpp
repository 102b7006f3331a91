// The interrupt controller: lines 0-15, ISA edges counted and delivered
// one by one, PCI levels delivered again while still asserted, masks, and
// the kernel host's word that a delivery's service routines have run.
#include <cstdio>
#include <new>

#include "pc_state.h"
#include "winhost/logs.h"

using namespace kdsim_pc_impl;

namespace {

// Starts a delivery of the line if it is unmasked, none is under way and
// it has an edge or is asserted.
void deliver_locked(kdsim_pc *pc, unsigned n) {
    Line &l = pc->lines[n];
    // The caller holds irq_mutex. Nothing is lost by returning here: edges stay counted and levels
    // stay asserted until the unmasking or the end of the delivery tries again.
    if (l.masked || l.in_service) return;
    if (l.bus == KDSIM_PC_ISA) {
        if (l.pending == 0) return;
        --l.pending;
        // Room for an edge ends the run of drops, so the next overflow is logged again.
        if (l.pending < KDSIM_PC_EDGE_LIMIT) l.edges_dropped = false;
    } else if (l.bus != KDSIM_PC_PCI || l.asserting == 0) {
        return;
    }
    l.in_service = true;
    // Cleared for each delivery; a device that drops its level before the delivery ends sets it,
    // and end_of_interrupt reads it.
    l.let_go = false;
    ++l.deliveries;
    kh_raise_interrupt(n);
}

void end_of_interrupt(void *context, ULONG vector, BOOLEAN claimed) {
    auto *pc = static_cast<kdsim_pc *>(context);
    if (vector >= KDSIM_PC_LINES) return;
    // The message is composed under the lock but logged after it is released; an empty text means
    // there is nothing to log.
    char text[200] = "";
    {
        std::lock_guard lock(pc->irq_mutex);
        Line &l = pc->lines[vector];
        l.in_service = false;
        // Counts deliveries in a row that left the level up with no device letting go. If two
        // devices share the line and one lets go, the count restarts although the other still
        // asserts, because progress was made.
        if (l.bus == KDSIM_PC_PCI && l.asserting > 0 && !l.let_go) {
            if (++l.stuck >= KDSIM_PC_LEVEL_STORM) {
                // Masking makes the deliver_locked call below return at once, which breaks the
                // endless redelivery. The line stays masked until kdsim_pc_mask_line unmasks it.
                l.masked = l.storm = true;
                std::snprintf(text, sizeof text,
                              "interrupt line %u masked: still asserted after %u deliveries in a row in which no "
                              "device let go of it (the last %s)",
                              static_cast<unsigned>(vector), l.stuck,
                              claimed ? "claimed by a service routine" : "claimed by none");
            }
        } else {
            l.stuck = 0;
        }
        deliver_locked(pc, vector);
    }
    if (text[0]) log_line(EVENTLOG_ERROR_TYPE, text);
}

void reset(void *context) {
    auto *pc = static_cast<kdsim_pc *>(context);
    std::lock_guard lock(pc->irq_mutex);
    // Only deliveries under way are forgotten. Pending edges, levels and masks stay, and nothing
    // is delivered here; the next pulse, level call or unmasking does that.
    for (Line &l : pc->lines) l.in_service = false;
}

}  // namespace

namespace kdsim_pc_impl {

int install_lines(kdsim_pc *pc) {
    const kh_interrupt_controller c{pc, end_of_interrupt, reset};
    kh_set_interrupt_controller(&c);
    return KDSIM_PC_OK;
}

void uninstall_lines(kdsim_pc *) { kh_set_interrupt_controller(nullptr); }

}  // namespace kdsim_pc_impl

extern "C" int kdsim_pc_claim_line(kdsim_pc *pc, const char *owner, unsigned line, int bus, kdsim_pc_line **out) {
    if (!pc || !valid_owner(owner) || line >= KDSIM_PC_LINES || (bus != KDSIM_PC_ISA && bus != KDSIM_PC_PCI) || !out)
        return KDSIM_PC_INVALID;
    *out = nullptr;
    // Allocated before any lock or map entry, so running out of memory leaves nothing to undo.
    auto *h = new (std::nothrow) kdsim_pc_line{pc, line, bus, false, owner};
    if (!h) return KDSIM_PC_NO_MEMORY;
    // map_mutex is taken before irq_mutex, here and in kdsim_pc_release_line. Taking them the
    // other way round could deadlock.
    std::lock_guard map(pc->map_mutex);
    if (int r = map_add(pc, KDSIM_PC_LINE, line, line, owner, false, bus == KDSIM_PC_PCI)) {
        delete h;
        return r;
    }
    std::lock_guard lock(pc->irq_mutex);
    Line &l = pc->lines[line];
    l.bus = bus;
    l.claims.push_back(h);
    *out = h;
    return KDSIM_PC_OK;
}

extern "C" void kdsim_pc_release_line(kdsim_pc_line *h) {
    if (!h) return;
    kdsim_pc *pc = h->pc;
    std::lock_guard map(pc->map_mutex);
    {
        std::lock_guard lock(pc->irq_mutex);
        Line &l = pc->lines[h->line];
        // Releasing a handle that still asserts counts as letting go, so the shared count stays
        // right and a delivery under way is not taken for a stuck one.
        if (h->asserted) {
            --l.asserting;
            l.let_go = true;
        }
        std::erase(l.claims, h);
        // Only the last claim resets the line. masked, storm and in_service are kept, so a masked
        // line is still masked for the next claimant.
        if (l.claims.empty()) {
            // What the line's devices left goes with them.
            l.bus = 0;
            l.pending = 0;
            l.stuck = 0;
            l.edges_dropped = false;
        }
    }
    // The handle's line and owner are still read here, so the delete comes last.
    map_remove(pc, KDSIM_PC_LINE, h->line, h->owner);
    delete h;
}

extern "C" int kdsim_pc_pulse(kdsim_pc_line *h) {
    if (!h || h->bus != KDSIM_PC_ISA) return KDSIM_PC_INVALID;
    kdsim_pc *pc = h->pc;
    bool dropped = false;
    {
        std::lock_guard lock(pc->irq_mutex);
        Line &l = pc->lines[h->line];
        if (l.pending >= KDSIM_PC_EDGE_LIMIT) {
            // Only the first drop of a run is reported. The caller gets KDSIM_PC_OK even for a
            // dropped edge.
            dropped = !l.edges_dropped;
            l.edges_dropped = true;
        } else {
            // Pulses during a delivery add up: three of them lead to three further deliveries, one
            // after another.
            ++l.pending;
        }
        deliver_locked(pc, h->line);
    }
    if (dropped) {
        char text[120];
        std::snprintf(text, sizeof text, "interrupt line %u: %u edges wait already; further edges are dropped",
                      h->line, KDSIM_PC_EDGE_LIMIT);
        log_line(EVENTLOG_ERROR_TYPE, text);
    }
    return KDSIM_PC_OK;
}

extern "C" int kdsim_pc_set_level(kdsim_pc_line *h, int asserted) {
    if (!h || h->bus != KDSIM_PC_PCI) return KDSIM_PC_INVALID;
    kdsim_pc *pc = h->pc;
    std::lock_guard lock(pc->irq_mutex);
    Line &l = pc->lines[h->line];
    bool on = asserted != 0;
    // asserting counts devices, not calls, so repeating the same level must not change it.
    if (on != h->asserted) {
        h->asserted = on;
        if (on) {
            ++l.asserting;
        } else {
            --l.asserting;
            l.let_go = true;
        }
    }
    deliver_locked(pc, h->line);
    return KDSIM_PC_OK;
}

extern "C" int kdsim_pc_mask_line(kdsim_pc *pc, unsigned line, int masked) {
    if (!pc || line >= KDSIM_PC_LINES) return KDSIM_PC_INVALID;
    std::lock_guard lock(pc->irq_mutex);
    Line &l = pc->lines[line];
    l.masked = masked != 0;
    // Unmasking also clears the storm state and delivers what waited. Masking leaves the storm
    // flag alone.
    if (!l.masked) {
        l.storm = false;
        l.stuck = 0;
        deliver_locked(pc, line);
    }
    return KDSIM_PC_OK;
}

extern "C" int kdsim_pc_get_line_state(kdsim_pc *pc, unsigned line, kdsim_pc_line_state *out) {
    if (!pc || line >= KDSIM_PC_LINES || !out) return KDSIM_PC_INVALID;
    std::lock_guard lock(pc->irq_mutex);
    const Line &l = pc->lines[line];
    out->bus = l.bus;
    out->masked = l.masked ? 1 : 0;
    out->storm_masked = l.storm ? 1 : 0;
    out->asserting = l.asserting;
    out->pending_edges = l.pending;
    out->in_service = l.in_service ? 1 : 0;
    out->deliveries = l.deliveries;
    return KDSIM_PC_OK;
}
