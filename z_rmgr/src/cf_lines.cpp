// cmdrsrvt.cf (commander, servant), irq.cf (line, handler or "-",
// interrupters) and ttltrig.cf (trigger line, logical address).
#include "cf_files.h"
#include "rm_output.h"

namespace rmgr {
namespace {

// The first free slot of eight, or -1.
int free_slot(const int16_t lines[kLines]) {
    // -1 marks a free entry, so 0 is a value like any other.
    for (int k = 0; k < kLines; ++k)
        if (lines[k] == -1) return k;
    return -1;
}

}  // namespace

// Lines take effect in file order: when two name the same servant, the later commander stays.
void read_cmdrsrvt(Run &r) {
    std::string path;
    FILE *f = open_cf(r, "cmdrsrvt.cf", &path);
    // Relies on abort_missing not returning, since f is used below without another test.
    if (!f) abort_missing("Can't open cmdrsrvnt database.\n");
    rm_verbose("    Getting cmdrsrvnt changes from %s database.\n", path.c_str());
    CfReader reader(f, PrefixRule::kBeforeCut);
    std::vector<std::string> fl;
    while (reader.next(fl)) {
        long cmdr = 0, srvnt = 0;
        if (fl.size() < 2 || !cf_number(fl[0], &cmdr) || !cf_number(fl[1], &srvnt)) {
            report_short_line("cmdrsrvt.cf", reader.line_number());
            continue;
        }
        dev *c = table_passed(r.devices, cmdr), *s = table_passed(r.devices, srvnt);
        // A line naming a device that is absent or has not passed is dropped without a message.
        if (!c || !s) continue;  // also every address outside 0-255
        s->commander = static_cast<int16_t>(cmdr);
        rm_verbose("        Device #%ld is now controlled by commander #%ld\n", srvnt, cmdr);
    }
    std::fclose(f);
}

void read_irq(Run &r) {
    std::string path;
    FILE *f = open_cf(r, "irq.cf", &path);
    if (!f) {
        report_missing(path, "Can't open irq database.\n");
        r.irq_step_skipped = true;
        return;
    }
    rm_verbose("    Getting IRQ assignments from %s\n", path.c_str());
    CfReader reader(f, PrefixRule::kBeforeCut);
    std::vector<std::string> fl;
    while (reader.next(fl)) {
        // Starting at -1 keeps a handler field of "-" from looking like address 0.
        std::vector<long> v(fl.size(), -1);
        // The whole line is converted before anything is stored, so a bad interrupter field also
        // discards the handler in front of it.
        bool ok = fl.size() >= 2 && cf_number(fl[0], &v[0]) && (fl[1] == "-" || cf_number(fl[1], &v[1]));
        for (size_t i = 2; ok && i < fl.size(); ++i) ok = cf_number(fl[i], &v[i]);
        if (!ok) {
            report_short_line("irq.cf", reader.line_number());
            continue;
        }
        const long line = v[0];
        // Keeps the index into irq_from_file and irq_handler within 1-7; other lines are passed
        // over silently.
        if (line < 1 || line > 7) continue;
        // Set even when the handler is "-" or cannot be assigned, so the flag means only that the
        // file mentions the line.
        r.irq_from_file[line] = true;
        if (dev *h = fl[1] == "-" ? nullptr : table_passed(r.devices, v[1])) {
            const int k = free_slot(h->handlers);
            // With all the device's handler entries taken, irq_handler keeps its earlier value and
            // no message appears.
            if (k >= 0) {
                h->handlers[k] = static_cast<int16_t>(line);
                r.irq_handler[line] = h->la;
                rm_verbose("        Device #%d is handler for IRQ line ", h->la);
                rm_verbose("#%ld (slot #%d)\n", line, k);
            }
        }
        // Interrupters are assigned whether or not a handler was found. An address listed twice
        // takes two slots, because each pass looks for the next free one.
        for (size_t i = 2; i < fl.size(); ++i) {
            dev *d = table_passed(r.devices, v[i]);
            const int k = d ? free_slot(d->interrupters) : -1;
            // k is -1 both for a device that is not in the table as passed and for one without a
            // free slot; both get the same message.
            if (k < 0) {
                rm_error("rsrcm: Device #%ld in IRQ file ignored.\n", v[i]);
                continue;
            }
            d->interrupters[k] = static_cast<int16_t>(line);
            rm_verbose("        Device #%d has interrupter slot #%d assigned to IRQ line %ld\n", d->la, k, line);
        }
    }
    std::fclose(f);
}

void read_ttltrig(Run &r) {
    std::string path;
    FILE *f = open_cf(r, "ttltrig.cf", &path);
    if (!f) {
        report_missing(path, "Can't open TTL trigger database.\n");
        r.trigger_step_skipped = true;
        return;
    }
    rm_verbose("    Getting trigger assignments from %s\n", path.c_str());
    CfReader reader(f, PrefixRule::kBeforeCut);
    std::vector<std::string> fl;
    while (reader.next(fl)) {
        long line = 0, la = 0;
        if (fl.size() < 2 || !cf_number(fl[0], &line) || !cf_number(fl[1], &la)) {
            report_short_line("ttltrig.cf", reader.line_number());
            continue;
        }
        // Guards the index into trigger_route.
        if (line < 0 || line > 7) {
            rm_error("Trigger line in file ttltrig.cf out of range, must be between 0 and 7, is %ld\n", line);
            continue;
        }
        // A later line for the same trigger line replaces the earlier route.
        r.trigger_route[line] = static_cast<int>(la);
    }
    std::fclose(f);
}

}  // namespace rmgr
