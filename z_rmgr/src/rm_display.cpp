// -p: the display program, started on the data directory and not waited
// for.  Started from an argument vector: the directory is one argument,
// whatever it holds.
#include "config_store.h"
#include "rm_output.h"
#include "rm_steps.h"
#include "winhost/process.h"

namespace rmgr {

void start_display(Run &r) {
    rm_verbose("Calling program to print configuration.\n");
    const std::string dir = r.opt.display_dir.empty() ? std::string(get_base_dir()) + "\\bin" : r.opt.display_dir;
    const std::string program = dir + "/" + r.opt.display_name;
    const char *argv[] = {program.c_str(), r.datadir.c_str(), nullptr};
    DWORD pid = 0;
    const LONG err = kdh_start_process(program.c_str(), argv, 0, &pid, nullptr);
    if (err) rm_error("WinExec failed: error code = %d\n", static_cast<int>(err));
}

}  // namespace rmgr
