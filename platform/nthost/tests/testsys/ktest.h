// The test driver in process: its entry and a hook the tests wait on.
#pragma once

#include "nthost/ntkernel.h"

extern "C" NTSTATUS ktest_driver_entry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);
// Called on the request's thread as it begins its alertable wait
// (IOCTL_KTEST_WAIT); null for none.
void ktest_set_wait_hook(void (*hook)());
// Called by the service routine on the interrupt thread; null for none.
void ktest_set_isr_hook(void (*hook)());
