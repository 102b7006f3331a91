// busward.sys: the bus kernel driver as a kernel-driver file.
#include "busward_driver.h"

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT driver,
                                                                       PUNICODE_STRING registryPath) {
    return busward_driver_entry(driver, registryPath);
}
