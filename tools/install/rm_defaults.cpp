// The resource manager's configuration files: their defaults in
// BaseDir\defaults, and a copy of each in the data directory
// BaseDir\etc\vxi<lu> of every link interface; and the name files of the
// VXI makers and models in BaseDir\etc.  A file that is there already
// stays as it is, so a user's changes survive a new install.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cf_defaults.h"
#include "config_store.h"
#include "kdsim/vxi_bench.h"
#include "layout.h"
#include "winhost/files.h"
#include "winhost/paths.h"

namespace kdinstall {
namespace {

// Writes text to a new file; an existing file (or link) is left alone.
std::string write_new(const std::string &win, const char *text) {
    FILE *f = kdh_create_new_file(win.c_str());
    if (!f) return errno == EEXIST ? "" : "cannot write " + win + ": " + std::strerror(errno);
    const size_t n = std::strlen(text);
    const bool ok = std::fwrite(text, 1, n, f) == n;
    return std::fclose(f) == 0 && ok ? "" : "cannot write " + win;
}

// The module names of the name file, by the models' kinds.
const char *module_name(kdsim::VxiKind kind) {
    switch (kind) {
    case kdsim::VxiKind::Commander: return "SIM-VXI-LINK";
    case kdsim::VxiKind::Message: return "SIM-VXI-MSG";
    case kdsim::VxiKind::Register: return "SIM-VXI-REG";
    default: return "SIM-VXI-MEM";
    }
}

// The name files: the maker of the simulated modules, and one line per
// module of the default bench's link mainframe, in both readers' notation.
std::string write_names() {
    const uint16_t maker = kdsim::VxiModuleConfig{}.manufacturer;
    char line[64];
    std::snprintf(line, sizeof line, "0x%X %s\n", maker, kMakerName);
    std::string err = write_new(std::string(kBaseDir) + "\\etc\\vximanuf.cf",
                                ("# VXI manufacturers: code name\n" + std::string(line)).c_str());
    if (!err.empty()) return err;
    std::vector<kdsim::VxiMainframeBench> frames;
    if (!kdsim::vxi_parse_bench(kdsim::vxi_default_bench(), frames, err)) return "default bench: " + err;
    const kdsim::VxiMainframeBench *link = nullptr;
    for (const kdsim::VxiMainframeBench &f : frames)
        if (!link && !f.embedded) link = &f;
    if (!link) return "default bench: no link mainframe";
    std::string models = "# VXI models: manufacturer-code model-code name\n";
    for (const kdsim::VxiModuleConfig &m : link->modules) {
        std::snprintf(line, sizeof line, "0x%X 0x%X %s\n", m.manufacturer, m.model, module_name(m.kind));
        models += line;
    }
    return write_new(std::string(kBaseDir) + "\\etc\\vximodel.cf", models.c_str());
}

}  // namespace

std::string write_rm_defaults() {
    if (std::string err = write_names(); !err.empty()) return err;
    const std::string defaults = std::string(kBaseDir) + "\\defaults";
    for (const rmgr::CfDefault &f : rmgr::kCfDefaults) {
        std::string err = write_new(defaults + "\\" + f.name, f.text);
        if (!err.empty()) return err;
    }
    load_interface_table();
    interface_entry e;
    const int table = open_interface_table();
    std::string err;
    while (err.empty() && next_interface_entry(table, &e)) {
        if (strcasecmp(e.driver_name, kLinkDriver) != 0) continue;
        const std::string dir = std::string(kBaseDir) + "\\etc\\vxi" + std::to_string(e.logical_unit);
        if (kdh_make_dirs(dir.c_str()) != ERROR_SUCCESS) {
            err = "cannot make " + dir;
            break;
        }
        for (const rmgr::CfDefault &f : rmgr::kCfDefaults) {
            err = write_new(dir + "\\" + f.name, f.text);
            if (!err.empty()) break;
        }
    }
    close_interface_table();
    return err;
}

}  // namespace kdinstall
