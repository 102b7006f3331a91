// kdbench: brings the simulated bench up and down.
//
//   kdbench start    starts the bench service (installing its key when it is
//                    missing) and returns once every instrument the bench
//                    attaches answers "*IDN?"; says so when it runs already
//   kdbench stop     stops it: its instruments end, the store values it
//                    pointed at them are put back, the kernel host (whose
//                    simulated PC holds the bench's cards), the link
//                    service, kdvxisim and the SCPI interpreter's servers
//                    stop too, whoever started them, so no process of the
//                    root is left; says so when the bench did not run
//   kdbench status   whether it runs (with the daemon's pid), which of its
//                    parts is down, and what each section of the bench
//                    file is attached to
//
// Exit codes: 0 done (status: running), 1 failed (a message says why),
// 2 usage (--help prints the usage and exits 0), 3 status: not running
// (stopped, starting or stopping), 4 status: running, but a part is down
// (part_watch.h).
//
// The bench is the service "KdBench" (its key
// HKLM\SYSTEM\CurrentControlSet\Services\KdBench, ImagePath
// BaseDir\bin\kdbench).  Its daemon is this
// program started by the service facility with the argument vector
// {ImagePath, "KdBench"}: a single argument naming the service selects
// daemon mode.  The daemon reads the bench file <BaseDir>\etc\bench.ini and
// starts what each section attaches (bench_parts.h); its failures go to the
// event log, and its output once it runs to
// C:\WINDOWS\SYSTEM32\LOGFILES\KDBENCH.TXT under the root.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "kdbench.h"
#include "usage.h"

int main(int argc, char **argv) {
    constexpr char kUsage[] = "usage: kdbench start|stop|status\n";
    if (int rc = kdusage::help(argc, argv, kUsage); rc >= 0) return rc;
    if (argc == 2 && strcasecmp(argv[1], kdbench::kServiceName) == 0) return kdbench::run_daemon(argv[1]);
    if (argc == 2 && std::strcmp(argv[1], "start") == 0) return kdbench::start_bench();
    if (argc == 2 && std::strcmp(argv[1], "stop") == 0) return kdbench::stop_bench();
    if (argc == 2 && std::strcmp(argv[1], "status") == 0) return kdbench::bench_status();
    return kdusage::error(kUsage);
}
