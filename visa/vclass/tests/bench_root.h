// A root laid out as the default installation with its bench, and the
// bench's `kdbench` run in it (KDBENCH names the program).  Only the VXI
// mainframe and the kernel host's cards are on the bench: its LAN servers
// would need the machine's one port mapper.
#pragma once

#include <unistd.h>

#include <string>

#include "layout.h"
#include "test_root.h"
#include "winhost/winhost.h"

namespace vclasstest {

// The empty text, or what went wrong.
inline std::string layOutBenchRoot() {
    for (std::string e : {kdinstall::make_folders(), kdinstall::link_installed(KDIO_BUILD_DIR),
                          kdinstall::write_default_store(), kdinstall::write_default_bench(),
                          kdinstall::write_vxi_service(), kdinstall::write_services(), kdinstall::write_rm_defaults(),
                          kdinstall::write_default_link_firmware()})
        if (!e.empty()) return e;
    for (const char *s : {"lan", "lan1"})
        if (!WritePrivateProfileStringA(s, nullptr, nullptr, kdinstall::kBenchFile)) return "no bench file";
    return "";
}

// kdbench with one argument ("start", "stop"): its exit status.
inline int kdbench(const char *command) {
    const int pid = kdio::test::spawn(
        [](void *arg) {
            char *argv[] = {const_cast<char *>(KDBENCH), static_cast<char *>(arg), nullptr};
            execv(KDBENCH, argv);
            return 127;
        },
        const_cast<char *>(command));
    return kdio::test::wait_child(pid);
}

}  // namespace vclasstest
