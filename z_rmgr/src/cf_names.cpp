// names.cf: name, keyword ("type", "slot" or "logaddr"), value [, second
// value].
#include <cstring>

#include "cf_files.h"
#include "rm_output.h"

namespace rmgr {
namespace {

constexpr int kTypeNameChars = 14;
constexpr int kLogaddrNameChars = kNameSize - 1;  // all the record's field holds

// Names the matching devices in address order: with the name "dmm", three matches become "dmm",
// "dmm2" and "dmm3". The first goes without a number.
void name_by_type(Run &r, const std::string &name, long man_id, long model) {
    int count = 0;
    for (int la = 0; la < kAddresses; ++la) {
        dev *d = table_device(r.devices, la);
        // Devices whose named flag is set are neither renamed nor counted, so a logaddr line
        // placed before the type line protects its device and shifts the numbering.
        if (!d || d->named || d->man_id != man_id || d->model != model) continue;
        if (++count == 1) {
            std::snprintf(d->name, sizeof d->name, "%.*s", kTypeNameChars, name.c_str());
            d->named = true;
        } else {
            char numbered[32];  // 14 characters and at most 3 digits: the field holds it
            std::snprintf(numbered, sizeof numbered, "%.*s%1d", kTypeNameChars, name.c_str(), count);
            // Formatting into numbered first keeps the number behind the cut name: a 20-character
            // name loses its last six characters, not its digits.
            std::snprintf(d->name, sizeof d->name, "%.*s", kNameSize - 1, numbered);
        }
        rm_verbose("        Assigned name '%s' to device %d (via type).\n", d->name, la);
    }
}

// Names only the device with the lowest logical address in the slot and ignores its bus. An
// earlier name is replaced, since named is not tested.
void name_by_slot(Run &r, const std::string &name, long slot) {
    for (int la = 0; la < kAddresses; ++la) {
        dev *d = table_device(r.devices, la);
        if (!d || d->slot != slot) continue;
        std::snprintf(d->name, sizeof d->name, "%.*s", kTypeNameChars, name.c_str());
        d->named = true;
        rm_verbose("        Assigned name '%s' to device %d (via slot).\n", d->name, la);
        return;
    }
}

// Also replaces an earlier name, but keeps as many characters as the record holds instead of the
// 14 of the other two keywords.
void name_by_logaddr(Run &r, const std::string &name, long la) {
    dev *d = table_device(r.devices, la);
    if (!d) return;
    std::snprintf(d->name, sizeof d->name, "%.*s", kLogaddrNameChars, name.c_str());
    d->named = true;
    rm_verbose("        Assigned name %s to device %ld (via logaddr).\n", d->name, la);
}

}  // namespace

// Each line is applied as it is read, so the order of lines in the file decides which name a
// device ends up with.
void read_names(Run &r) {
    std::string path;
    FILE *f = open_cf(r, "names.cf", &path);
    if (!f) abort_missing("Can't open names database.\n");
    rm_verbose("    Getting names from %s database.\n", path.c_str());
    CfReader reader(f, PrefixRule::kBeforeCut);
    std::vector<std::string> fl;
    while (reader.next(fl)) {
        const std::string keyword = fl.size() > 1 ? fl[1] : "";
        const bool type = keyword == "type";
        if (!type && keyword != "slot" && keyword != "logaddr") {
            // An unknown keyword is reported only if the line is also short; with three or more
            // fields it passes silently.
            if (fl.size() < 3) report_short_line("names.cf", reader.line_number());
            continue;  // another keyword: skipped
        }
        long v[2] = {};
        // The size test comes first so that fl[2], and fl[3] for a type line, exist when they are
        // converted.
        if (fl.size() < (type ? 4u : 3u) || !cf_number(fl[2], &v[0]) || (type && !cf_number(fl[3], &v[1]))) {
            report_short_line("names.cf", reader.line_number());
            continue;
        }
        if (type)
            name_by_type(r, fl[0], v[0], v[1]);
        else if (keyword == "slot")
            name_by_slot(r, fl[0], v[0]);
        else
            name_by_logaddr(r, fl[0], v[0]);
    }
    std::fclose(f);
}

}  // namespace rmgr
