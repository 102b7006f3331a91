// hwprb32.sys: the hardware-check driver as a kernel-driver file.
#include "hwc_driver.h"

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT driver,
                                                                       PUNICODE_STRING registryPath) {
    return hwprb_driver_entry(driver, registryPath);
}
