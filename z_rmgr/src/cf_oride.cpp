// oride.cf: logical address, register offset, 16-bit value.
#include "cf_files.h"
#include "rm_bus.h"
#include "rm_output.h"

namespace rmgr {

// Writes each override as its line is read, so of two lines for one register the later value is
// written last. A missing file is reported and the run goes on without overrides.
void read_oride(Run &r) {
    std::string path;
    FILE *f = open_cf(r, "oride.cf", &path);
    if (!f) {
        report_missing(path, "Can't open override database.\n");
        return;
    }
    rm_verbose("    Getting Override Information from %s database.\n", path.c_str());
    CfReader reader(f, PrefixRule::kNone);
    std::vector<std::string> fl;
    while (reader.next(fl)) {
        long la = 0, offset = 0, value = 0;
        if (fl.size() < 3 || !cf_number(fl[0], &la) || !cf_number(fl[1], &offset) || !cf_number(fl[2], &value)) {
            report_short_line("oride.cf", reader.line_number());
            continue;
        }
        if (la < 0 || la >= kAddresses) {
            rm_error("Improper value in oride.cf: laddr: %ld\n", la);
            continue;
        }
        if (offset < 0 || offset > 63) {
            rm_error("Improper offset value in oride.cf: laddr: %ld, offset: %ld\n", la, offset);
            continue;
        }
        // Each logical address owns 64 bytes of register space: address 10, offset 4 gives 644,
        // and the checks above keep the result at 16383 or less.
        const uint32_t at = static_cast<uint32_t>(64 * la + offset);
        // Only the low 16 bits of the value are written: 0x12345 goes out as 0x2345, and -1 as
        // 0xFFFF.
        if (!bus_write16(kA16Registers + at, static_cast<uint16_t>(value)))
            rm_error("        Unable to perform override: laddr: %ld, offset: %u\n", la, at);
    }
    std::fclose(f);
}

}  // namespace rmgr
