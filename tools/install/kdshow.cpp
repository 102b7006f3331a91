// kdshow: prints the interfaces configured in the store.
//
//   kdshow
#include <cstdio>

#include "config_store.h"
#include "usage.h"
#include "winhost/paths.h"
#include "winhost/registry.h"

namespace {
constexpr char kUsage[] = "usage: kdshow\n";
}  // namespace

int main(int argc, char **argv) {
    // A negative result means carry on; zero or more becomes the exit code.
    if (int rc = kdusage::help(argc, argv, kUsage); rc >= 0) return rc;
    if (argc > 1) return kdusage::error(kUsage);
    // A root without a store: nothing to show, and nothing is made there.
    if (!kdh_path_exists(kdh_registry_file())) {
        std::fprintf(stderr, "kdshow: no installation in %s; run kdinstall\n", kdh_root());
        return 1;
    }
    // The table is loaded before it is opened, the order write_rm_defaults also keeps.
    load_interface_table();
    interface_entry e;
    int h = open_interface_table();
    int n = 0;
    std::printf("Base folder: %s\n", get_base_dir());
    while (next_interface_entry(h, &e)) {
        // Printed with the first entry only, so an empty table gets no header.
        if (n++ == 0) std::printf("%-4s %-16s %-10s %-10s %s\n", "LU", "Name", "Driver", "VISA name", "Arguments");
        std::printf("%-4d %-16s %-10s %-10s", e.logical_unit, e.name, e.driver_name, e.visa_name);
        // Stops at the first empty argument: "a", "", "b" prints only a. The bound is tested
        // first, so a full array is not overrun.
        for (int i = 0; i < INTERFACE_ARGS && e.args[i][0]; ++i) std::printf(" %s", e.args[i]);
        std::printf("\n");
    }
    close_interface_table();
    // An empty table still exits with 0, unlike a missing store.
    if (n == 0) std::printf("No interfaces are configured.\n");
    return 0;
}
