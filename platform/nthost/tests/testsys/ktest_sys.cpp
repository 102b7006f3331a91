// ktest32.sys: the test driver as a kernel-driver file.
#include "ktest.h"

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT driver,
                                                                       PUNICODE_STRING registryPath) {
    return ktest_driver_entry(driver, registryPath);
}
