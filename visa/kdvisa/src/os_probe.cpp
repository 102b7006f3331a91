// Pointer probes: the host layer's, which ask the kernel about the range
// at every call.
#include "kdvisa/oslayer.h"
#include "winhost/memprobe.h"

extern "C" ViBoolean osIsBadCodePtr(const void *address) { return IsBadCodePtr(address) ? VI_TRUE : VI_FALSE; }

extern "C" ViBoolean osIsBadReadPtr(const void *address, size_t n) {
    return IsBadReadPtr(address, n) ? VI_TRUE : VI_FALSE;
}

extern "C" ViBoolean osIsBadWritePtr(void *address, size_t n) { return IsBadWritePtr(address, n) ? VI_TRUE : VI_FALSE; }
