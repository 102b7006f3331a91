// The device table (passed devices), the VME device table (configured
// VME records) and the failed device table.
#include "show.h"

namespace rmshow {

// Gathers the footnote flags while the rows print, so each legend below the table appears only
// when its mark was used. The manufacturer and model columns are padded to 16 characters but not
// cut, so a longer name pushes the rest of its row right.
void show_devices(const Show &s) {
    std::fputs("\n\nVXI Device Table:\n\n", s.out);
    std::fputs("Name          LADD Slot Bus Manufacturer      Model\n", s.out);
    std::fputs("----          ---- ---- --- ------------      -----\n", s.out);
    bool mxi = false, unknown = false;
    for (const dev &d : s.db.devices) {
        if (!passed(d)) continue;
        std::fprintf(s.out, "%-12.*s  %3d ", kShownName, d.name, d.la);
        // Negative slots are markers, not positions: -2 is an MXI device and -1 an unknown slot,
        // so neither may reach the numeric format.
        if (d.slot == -2) {
            std::fputs("   *  ", s.out);
            mxi = true;
        } else if (d.slot == -1) {
            std::fputs("   ?  ", s.out);
            unknown = true;
        } else {
            std::fprintf(s.out, "%4d  ", d.slot);
        }
        std::fprintf(s.out, "%3d ", d.bus);
        std::fprintf(s.out, "%-16s  %-16s\n", s.manufacturer(d).c_str(), s.model(d).c_str());
    }
    std::fputs("\n", s.out);
    if (mxi) std::fputs(" * - MXI device\n", s.out);
    if (unknown) std::fputs(" ? - slot number unknown\n", s.out);
}

void show_vme(const Show &s) {
    std::fputs("\n\nVME Device Table:\n\n", s.out);
    std::fputs("Name          Bus  Slot  Space  Size\n", s.out);
    std::fputs("----          ---  ----  -----  ----\n", s.out);
    bool any = false;
    for (const dev &v : s.db.vme) {
        if (!passed(v)) continue;
        any = true;
        std::fprintf(s.out, "%-12.*s  %3d  %4d  ", kShownName, v.name, v.bus, v.slot);
        // A record whose space is neither A24 nor A32 is shown as A16.
        std::fputs(v.memtype == rmgr::kMemA24 ? " A24   " : v.memtype == rmgr::kMemA32 ? " A32   " : " A16   ", s.out);
        // From 1 MB up the size is in whole megabytes, below that in kilobytes, both rounded down:
        // 0x180000 prints 1M, 0xFFFFF prints 1023K and 65536 prints 64K.
        if (v.reqmem > 0xFFFFF)
            std::fprintf(s.out, "%4uM\n", v.reqmem / 0x100000);
        else
            std::fprintf(s.out, "%4uK\n", v.reqmem / 0x400);
    }
    if (!any) std::fputs("No VME cards configured.\n", s.out);
}

void show_failed(const Show &s) {
    std::fputs("\n\nFailed Devices:\n\n", s.out);
    std::fputs("Name          Bus  Slot  Manufacturer      Model\n", s.out);
    std::fputs("----          ---  ----  ------------      -----\n", s.out);
    bool any = false;
    for (const dev &d : s.db.devices) {
        if (!failed(d)) continue;
        any = true;
        std::fprintf(s.out, "%-12.*s  %3d  ", kShownName, d.name, d.bus);
        // Unlike the device table, both negative markers print as "?" here, and no legend follows.
        if (d.slot < 0)
            std::fputs("   ?  ", s.out);
        else
            std::fprintf(s.out, "%4d  ", d.slot);
        std::fprintf(s.out, "%-16.16s  %-16s\n", s.manufacturer(d).c_str(), s.model(d).c_str());
    }
    if (!any) std::fputs("No FAILED devices detected.\n", s.out);
}

}  // namespace rmshow
