// kbench: a driver for the kernel host's benchmark and daemon tests, given
// to the host by its entry.  One shared device "\\.\kbench": a read fills
// the whole buffer with 0xA5, a write takes every byte, IOCTL_KBENCH_ECHO
// answers its input (METHOD_BUFFERED).
#pragma once

#include "nthost/ntkernel.h"

#define IOCTL_KBENCH_ECHO ((0x9C42u << 16) | (0x800u << 2) | 0u)

extern "C" NTSTATUS kbench_driver_entry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);
