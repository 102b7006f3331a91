// The thread-local slot other VISA libraries keep their escape code in.
#include "winhost/threads.h"

extern "C" {
// TLS_OUT_OF_INDEXES stands for no slot: before the load, after the unload, or when TlsAlloc
// fails.
__attribute__((visibility("default"))) DWORD visaEscapecode = TLS_OUT_OF_INDEXES;
}

namespace {

void threadDetach() {
    if (visaEscapecode != TLS_OUT_OF_INDEXES) TlsSetValue(visaEscapecode, nullptr);
}

__attribute__((constructor)) void processAttach() {
    visaEscapecode = TlsAlloc();
    kdh_add_thread_hooks(nullptr, threadDetach);
}

__attribute__((destructor)) void processDetach() {
    // The hook goes first, so a thread ending later does not touch the slot index freed below.
    kdh_remove_thread_hooks(nullptr, threadDetach);
    if (visaEscapecode != TLS_OUT_OF_INDEXES) TlsFree(visaEscapecode);
    visaEscapecode = TLS_OUT_OF_INDEXES;
}

}  // namespace
