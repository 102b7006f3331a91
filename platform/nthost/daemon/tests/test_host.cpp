// The kernel host of the daemon's tests and benchmark: kdkernelhost with a
// block of simulated physical memory (a stand-in for the simulated PC) and
// the driver kbench beside the store's boot drivers.  Before it serves, it
// writes kTestHostByte at kTestHostPhysical + kTestHostByteOffset through
// the register accessor.
#include <sys/mman.h>
#include <unistd.h>

#include "bench_driver.h"
#include "host_daemon.h"
#include "nthost/host.h"
#include "test_host.h"

int main(int argc, char **argv) {
    if (kh_init() != STATUS_SUCCESS) return 1;
    int fd = ::memfd_create("kdkernelhost test memory", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, kTestHostMemory) != 0) return 1;
    if (!kh_add_memory(kTestHostPhysical, kTestHostMemory, fd, 0)) return 1;
    ::close(fd);
    PHYSICAL_ADDRESS at;
    at.QuadPart = kTestHostPhysical;
    auto *p = static_cast<PUCHAR>(MmMapIoSpace(at, kTestHostMemory, MmNonCached));
    if (!p) return 1;
    WRITE_REGISTER_UCHAR(p + kTestHostByteOffset, kTestHostByte);
    if (!NT_SUCCESS(kh_load_driver_entry("kbench", kbench_driver_entry))) return 1;
    return kdkernelhost::run_kernel_host(argc > 1 ? argv[1] : "kdkernelhost");
}
