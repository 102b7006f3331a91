// The data directory of a run.
#include <cctype>
#include <cstring>

#include "config_store.h"
#include "rm_output.h"
#include "rm_steps.h"

namespace rmgr {
namespace {

// The logical unit of an interface name; -1 when there is none.
int logical_unit_of(const std::string &name) {
    // A leading digit makes the name a number: "7" asks for unit 7, and a number igetluinfo
    // rejects gives -1 without a search by name.
    if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0]))) {
        const int lu = std::atoi(name.c_str());
        tovl_luinfo info;
        return igetluinfo(lu, &info) == 0 ? lu : -1;
    }
    int *list = nullptr;
    if (igetlulist(&list) != 0 || !list) return -1;
    // The list ends with -1.
    for (int i = 0; list[i] != -1; ++i) {
        tovl_luinfo info;
        if (igetluinfo(list[i], &info) == 0 && std::strcmp(info.synname, name.c_str()) == 0) return list[i];
    }
    return -1;
}

}  // namespace

void find_datadir(Run &r) {
    if (r.opt.datadir_given) {
        r.datadir = r.opt.datadir;
    } else {
        // The unit number picks the directory: unit 7 gives etc\vxi7 under the base directory. A
        // directory given in the options skips this lookup.
        const int lu = logical_unit_of(r.opt.interface_name);
        if (lu < 0) {
            rm_error("rsrcm: Invalid interface name. Exiting.\n");
            fatal_end();
        }
        r.datadir = std::string(get_base_dir()) + "\\etc\\vxi" + std::to_string(lu);
    }
}

}  // namespace rmgr
