// Open handles and requests of the kernel host.
#pragma once

#include <vector>

#include "kstate.h"

// A view of physical memory, owned by a client process (processes.cpp).
struct kh_view_rec {
    ULONG id;
    int fd;           // the memory's descriptor (the host's own)
    uint64_t offset;  // in the memory file
    uint64_t length;
};

// One open handle.  Lives while the handle is open or a request of it is
// not yet complete (refs, under klock()).
struct kh_file {
    PDEVICE_OBJECT device = nullptr;
    int refs = 1;
    std::vector<kh_request *> live;              // requests not complete
    std::vector<nthost::ThreadRec *> running;    // threads inside a dispatch
    std::atomic<uint32_t> pid{0};  // the client process (kh_set_process)
    uint64_t cancels = 0;  // kh_cancel calls (under klock())
};

// One request: the IRP and what its completion needs.
struct kh_request {
    IRP irp{};
    kh_file *file = nullptr;
    bool done = false;       // completed (under klock())
    bool abandoned = false;  // the caller let it go; completion frees it
    int pins = 0;            // kh_cancel holds it
    void *callerOut = nullptr;  // METHOD_BUFFERED: the caller's output buffer
    ULONG outLength = 0;
    std::vector<unsigned char> system;  // the system buffer
};

namespace nthost {
// Gives back a file reference (under klock()); frees it at 0.
void file_release_locked(kh_file *f);
}
