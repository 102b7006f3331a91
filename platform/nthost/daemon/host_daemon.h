// The kernel host daemon's life: it takes the socket's name first (so a
// second host of the same root ends at once), starts the kernel and loads
// the boot drivers, then runs as the service and serves the devices until
// its stop event is set or its root folder or service key is gone (looked
// for every second).  Once it runs, its output goes to
// C:\WINDOWS\SYSTEM32\LOGFILES\KDKERNELHOST.TXT.
#pragma once

namespace kdkernelhost {

// Runs the daemon as the service; the process's exit code.
int run_kernel_host(const char *service);

// Whether the root folder and the service's key are there.
bool installation_there(const char *service);

// Whether the service is a kernel driver's (Type 1).
bool kernel_driver_service(const char *service);

}  // namespace kdkernelhost
