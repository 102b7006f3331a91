// vmedev.cf: name, bus, slot, space, base, size.
#include <cstring>

#include "cf_files.h"
#include "rm_output.h"

namespace rmgr {
namespace {

// Longer names are cut to this length.
constexpr int kVmeNameChars = 14;

// The memory type of a space word; false for an unknown word.
bool space_word(const std::string &w, uint16_t *memtype) {
    // A16 and "-" share kMemNone, so the record does not tell them apart.
    if (w == "a16" || w == "A16" || w == "-") {
        *memtype = kMemNone;
    } else if (w == "a24" || w == "A24") {
        *memtype = kMemA24;
    } else if (w == "a32" || w == "A32") {
        *memtype = kMemA32;
    } else {
        return false;
    }
    return true;
}

}  // namespace

// A line such as "scope 0 5 a24 0x200000 0x10000" appends a passed VME record with membase
// 0x200000 and reqmem 65536. Records keep the order of the file.
void read_vmedev(Run &r) {
    std::string path;
    FILE *f = open_cf(r, "vmedev.cf", &path);
    rm_verbose("Datadir: %s\n", r.datadir.c_str());
    rm_verbose("Getting VME Device Information from %s database.\n", path.c_str());
    if (!f) {
        report_missing(path, "Can't open vmedevices database.\n");
        return;
    }
    CfReader reader(f, PrefixRule::kNone);
    std::vector<std::string> fl;
    while (reader.next(fl)) {
        long bus = 0, slot = 0;
        unsigned long base = 0, size = 0;
        // Base and size use the unsigned conversion so that the full 32-bit range fits, up to
        // 0xFFFFFFFF.
        if (fl.size() < 6 || !cf_number(fl[1], &bus) || !cf_number(fl[2], &slot) || !cf_unsigned(fl[4], &base) ||
            !cf_unsigned(fl[5], &size)) {
            report_short_line("vmedev.cf", reader.line_number());
            continue;
        }
        dev d;
        // Gives the fields that are not set below a defined content.
        dev_empty(d, 0);
        std::snprintf(d.name, sizeof d.name, "%.*s", kVmeNameChars, fl[0].c_str());
        d.bus = static_cast<int16_t>(bus);
        d.slot = static_cast<int16_t>(slot);
        uint16_t memtype = kMemNone;
        // The range check uses the long as read, before its cut to 16 bits. A slot or space word
        // that fails here still leads to a record, but kind, status, base and size stay as
        // dev_empty set them.
        if (slot >= 0 && slot <= 12 && space_word(fl[3], &memtype)) {
            d.kind = kKindVme;
            d.status = kStatusPassed;
            d.memtype = memtype;
            d.membase = static_cast<uint32_t>(base);
            d.reqmem = static_cast<uint32_t>(size);
            rm_verbose("        VME Device %s in bus# %d, slot# %d was configured.\n", d.name, d.bus, d.slot);
        } else {
            d.memtype = kMemNone;  // unconfigured: no memory
        }
        r.vme.push_back(d);
    }
    std::fclose(f);
}

}  // namespace rmgr
