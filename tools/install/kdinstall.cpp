// kdinstall: lays out the root folder of an installation (KDIO_ROOT, or
// ~/.kdio), links the suite's libraries and programs into it and writes the
// default configuration store.
//
//   kdinstall [prefix]
//
// The prefix is where the suite was installed (cmake --install), or a build
// folder in development.  Without one, the prefix this program lies in is
// used (the parent of its bin folder).
#include <climits>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "layout.h"
#include "usage.h"
#include "winhost/paths.h"
#include "winhost/registry.h"

namespace {
constexpr char kUsage[] = "usage: kdinstall [prefix]\n";
}  // namespace

int main(int argc, char **argv) {
    std::string prefix;
    if (int rc = kdusage::help(argc, argv, kUsage); rc >= 0) return rc;
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) return kdusage::error(kUsage);
    if (argc == 2) {
        prefix = argv[1];
    } else {
        char exe[PATH_MAX];
        ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) {
            std::fprintf(stderr, "kdinstall: cannot find its own folder\n");
            return 1;
        }
        exe[n] = '\0';
        prefix = exe;
        prefix = prefix.substr(0, prefix.rfind('/'));  // .../bin
        prefix = prefix.substr(0, prefix.rfind('/'));
    }
    for (auto step : {+[](const std::string &) { return kdinstall::make_folders(); },
                      +[](const std::string &b) { return kdinstall::link_installed(b); },
                      +[](const std::string &) { return kdinstall::write_default_store(); },
                      +[](const std::string &) { return kdinstall::write_rm_defaults(); },
                      +[](const std::string &) { return kdinstall::write_default_link_firmware(); },
                      +[](const std::string &) { return kdinstall::write_default_bench(); },
                      +[](const std::string &) { return kdinstall::write_services(); }}) {
        std::string err = step(prefix);
        if (!err.empty()) {
            std::fprintf(stderr, "kdinstall: %s\n", err.c_str());
            return 1;
        }
    }
    std::printf("Installed in %s (store %s)\n", kdh_root(), kdh_registry_file());
    return 0;
}
