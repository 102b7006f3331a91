// The resource manager's configuration files: their defaults in
// BaseDir\defaults, and a copy of each in the data directory
// BaseDir\etc\vxi<lu> of every link interface.  A file that is there
// already stays as it is, so a user's changes survive a new install.
#include <cerrno>
#include <cstring>
#include <string>

#include "cf_defaults.h"
#include "config_store.h"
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

}  // namespace

std::string write_rm_defaults() {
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
