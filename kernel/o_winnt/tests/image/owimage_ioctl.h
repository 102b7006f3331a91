// The requests of the image test driver owimage32.sys (METHOD_BUFFERED;
// the output is one int32).
#pragma once

#include "nthost/ntkernel.h"

// out: 1 when new (std::nothrow) got memory.
constexpr ULONG kImageAllocate = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x920, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Writes "image line" at level 1.
constexpr ULONG kImageLog = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x921, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Makes a pure virtual call; the request answers the status it raised.
constexpr ULONG kImagePureCall = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x922, METHOD_BUFFERED, FILE_ANY_ACCESS);
