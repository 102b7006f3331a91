// kdinstall: lays out the root folder of an installation (KDIO_ROOT, or
// ~/.kdio), links the built libraries and programs into it and writes the
// default configuration store.
//
//   kdinstall [build-folder]
//
// Without a build folder the one this program was built in is used.
#include <climits>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "layout.h"
#include "winhost/paths.h"
#include "winhost/registry.h"

int main(int argc, char **argv) {
    std::string build;
    if (argc > 2) {
        std::fprintf(stderr, "usage: kdinstall [build-folder]\n");
        return 2;
    }
    if (argc == 2) {
        build = argv[1];
    } else {
        char exe[PATH_MAX];
        ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) {
            std::fprintf(stderr, "kdinstall: cannot find its own folder\n");
            return 1;
        }
        exe[n] = '\0';
        build = exe;
        build = build.substr(0, build.rfind('/'));  // .../bin
        build = build.substr(0, build.rfind('/'));
    }
    for (auto step : {+[](const std::string &) { return kdinstall::make_folders(); },
                      +[](const std::string &b) { return kdinstall::link_build(b); },
                      +[](const std::string &) { return kdinstall::write_default_store(); },
                      +[](const std::string &) { return kdinstall::write_default_bench(); }}) {
        std::string err = step(build);
        if (!err.empty()) {
            std::fprintf(stderr, "kdinstall: %s\n", err.c_str());
            return 1;
        }
    }
    std::printf("Installed in %s (store %s)\n", kdh_root(), kdh_registry_file());
    return 0;
}
