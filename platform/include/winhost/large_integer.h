/* A 64-bit count as NT and Win32 pass it; one definition for the host
 * layer and the kernel host's headers alike. */
#pragma once

#include <stdint.h>

typedef union _LARGE_INTEGER {
    struct {
        uint32_t LowPart;
        int32_t HighPart;
    } u;
    int64_t QuadPart;
} LARGE_INTEGER;
