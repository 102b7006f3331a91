// The resource manager's configuration files: the first byte picks one of
// the seven, the rest is its text, read against a small device table.
// Whatever the text, the table keeps what its fields can hold: names
// terminated within their field, lines -1 or 1-7 in slots of eight,
// commanders that are passed devices, requests for addresses 0-255; and
// no field the line reader gives holds a separator, a '#' or more than
// 255 characters.
#include <cstring>
#include <string>
#include <vector>

#include "cf_files.h"
#include "fuzz_util.h"
#include "vxrm.h"
#include "winhost/paths.h"

namespace {

void quiet(const char *) {}

void add(rmgr::DeviceTable &t, int la, int16_t status, int16_t slot) {
    t.used[la] = true;
    rmgr::dev &d = t.d[la];
    rmgr::dev_empty(d, la);
    d.kind = rmgr::kKindMessage;
    d.status = status;
    d.man_id = 0xFFB;
    d.model = 0x100;
    d.slot = slot;
    d.bus = 0;
}

bool line_ok(int16_t v) { return v == -1 || (v >= 1 && v <= 7); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace rmgr;
    static const std::string dir = kdio::fuzz::fresh_root() + "/rm";
    static const bool made = kdh_make_dirs(dir.c_str()) == 0;
    FUZZ_CHECK(made, "data directory");
    if (!size) return 0;
    static const char *const kFiles[] = {"vmedev.cf", "dynamic.cf", "cmdrsrvt.cf", "irq.cf",
                                         "ttltrig.cf", "names.cf", "oride.cf"};
    static void (*const kReaders[])(Run &) = {read_vmedev, read_dynamic, read_cmdrsrvt, read_irq,
                                              read_ttltrig, read_names,  read_oride};
    const size_t which = data[0] % 7;
    kdio::fuzz::put_file(dir + "/" + kFiles[which], data + 1, size - 1);

    reset_run();
    set_run_thread();
    Run &r = run();
    r.datadir = dir;
    r.opt.verbose = 1;
    r.opt.test_mode = true;  // oride.cf writes go nowhere
    rsrc_mgr_register(quiet);
    for (int la : {0, 1, 5, 12, 255}) add(r.devices, la, kStatusPassed, static_cast<int16_t>(la % 13));
    add(r.devices, 7, kStatusFailed, 3);
    try {
        kReaders[which](r);
    } catch (const Fatal &) {
        FUZZ_CHECK(false, "%s ended the run", kFiles[which]);
    }

    for (int la = 0; la < kAddresses; ++la) {
        const dev &d = r.devices.d[la];
        FUZZ_CHECK(std::memchr(d.name, '\0', sizeof d.name), "name of %d unterminated", la);
        for (int k = 0; k < kLines; ++k)
            FUZZ_CHECK(line_ok(d.handlers[k]) && line_ok(d.interrupters[k]), "line of %d slot %d", la, k);
        if (d.commander != -1) FUZZ_CHECK(table_passed(r.devices, d.commander), "commander %d of %d", d.commander, la);
        if (!r.devices.used[la]) FUZZ_CHECK(d.name[0] == '\0' && d.commander == -1, "empty record %d changed", la);
    }
    for (const DcRequest &q : r.dynamic) FUZZ_CHECK(q.la >= 0 && q.la < kAddresses, "request for %d", q.la);
    for (const dev &v : r.vme) FUZZ_CHECK(std::strlen(v.name) <= 14, "VME name '%s'", v.name);
    for (int line = 1; line < kLines; ++line)
        if (r.irq_handler[line] != -1) FUZZ_CHECK(table_passed(r.devices, r.irq_handler[line]), "handler of %d", line);

    // The line reader itself, under each prefix rule.
    for (PrefixRule rule : {PrefixRule::kNone, PrefixRule::kBeforeCut, PrefixRule::kAfterCut}) {
        if (size < 2) break;
        FILE *f = fmemopen(const_cast<uint8_t *>(data + 1), size - 1, "r");
        if (!f) continue;
        CfReader reader(f, rule);
        std::vector<std::string> fields;
        int last = 0;
        while (reader.next(fields)) {
            FUZZ_CHECK(!fields.empty() && reader.line_number() >= last, "line numbers");
            last = reader.line_number();
            for (const std::string &x : fields)
                FUZZ_CHECK(!x.empty() && x.size() <= 255 && x.find_first_of(" \t\n#") == std::string::npos,
                           "field '%s'", x.c_str());
        }
        std::fclose(f);
    }
    return 0;
}
