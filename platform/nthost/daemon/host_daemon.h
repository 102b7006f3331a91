// The kernel host daemon's life: it takes the socket's name first (so a
// second host of the same root ends at once), starts the kernel, builds
// the simulated PC from the bench file (kdsim/pc.h) and loads the boot
// drivers, then runs as the service and serves the devices until
// its stop event is set or its root folder or service key is gone (looked
// for every second).  Once it runs, its output goes to
// C:\WINDOWS\SYSTEM32\LOGFILES\KDKERNELHOST.TXT.
#pragma once

#include <cstdint>

namespace kdkernelhost {

// Runs the daemon as the service; the process's exit code.  The kernel
// is stopped on every return, also when the caller had started it.
int run_kernel_host(const char *service);

// Whether the root folder and the service's key are there.
bool installation_there(const char *service);

// A demand start or stop of a kernel driver's service: loads its driver
// (kh_load_service) or unloads it, and while it is loaded holds the
// service's run lock, so that kdh_service_status sees it running in this
// host.  STATUS_OBJECT_NAME_NOT_FOUND for a name that is not a kernel
// driver's service.
int32_t control_driver(bool load, const char *service);  // an NTSTATUS

}  // namespace kdkernelhost
