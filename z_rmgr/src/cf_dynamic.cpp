// dynamic.cf: bus, slot, logical address; or "*", bus, slot, first and
// last logical address.
#include "cf_files.h"
#include "rm_output.h"

namespace rmgr {

void read_dynamic(Run &r) {
    std::string path;
    rm_verbose("Performing dynamic configuration.\n");
    // open_cf fills path even when the open fails, so the message below can name the file before f
    // is tested.
    FILE *f = open_cf(r, "dynamic.cf", &path);
    rm_verbose("Dynamic configuration file: %s \n", path.c_str());
    if (!f) {
        report_missing(path, "Can't open dynamic database.\n");
        return;
    }
    CfReader reader(f, PrefixRule::kAfterCut);
    std::vector<std::string> fl;
    while (reader.next(fl)) {
        long v[4] = {};
        const bool star = fl[0] == "*";
        // A starred line needs five fields with its numbers from the second on, a plain one three
        // with numbers from the first. Fields beyond those are ignored.
        const size_t need = star ? 5 : 3, first = star ? 1 : 0;
        bool ok = fl.size() >= need;
        for (size_t i = 0; ok && i + first < need; ++i) ok = cf_number(fl[first + i], &v[i]);
        if (!ok) {
            report_short_line("dynamic.cf", reader.line_number());
            continue;
        }
        const int bus = static_cast<int>(v[0]), slot = static_cast<int>(v[1]);
        if (!star) {
            // Only the low eight bits count: 261 becomes address 5.
            const int la = static_cast<int>(v[2] & 0xFF);
            rm_verbose("DC Configuration: Using bus %d, slot %d, logical addr: %d\n", bus, slot, la);
            r.dynamic.push_back({bus, slot, la});
            continue;
        }
        // For "* 0 3 10 12" the loop below queues addresses 10, 11 and 12 for slot 3. A range of 0
        // to 1000 stops after 255, and a first address above the last queues nothing.
        rm_verbose("DC Configuration: bus %d, slot %d,", bus, slot);
        rm_verbose(" start laddr: %d, end laddr: %d\n", static_cast<int>(v[2]), static_cast<int>(v[3]));
        // One request per address, at most one for each of the 256.
        for (long la = v[2], n = 0; la <= v[3] && n < kAddresses; ++la, ++n)
            r.dynamic.push_back({bus, slot, static_cast<int>(la & 0xFF)});
    }
    rm_verbose("Done w/ dynamic configuration.\n");
    std::fclose(f);
}

}  // namespace rmgr
