// The named objects of the SCPI interpreter interface as one process holds
// them: the global block with its 65 SRQ mutexes, and an instrument block
// with its mutex and six events.  Every process opens them by name.
#pragma once

#include <string>

#include "tavro/orbel_blocks.h"
#include "winhost/winhost.h"

namespace orbel {

struct GlobalAttach {
    HANDLE map = nullptr;
    GlobalBlock *g = nullptr;
    HANDLE srq_mutex[SRQ_MUTEXES] = {};
};

// create: the first process makes the block (zero, client and SRQ records
// marked free) and the mutexes, under mutex 64; later ones open them.
// Without create the block must exist.  0 or the Win32 error.
DWORD global_attach(GlobalAttach &a, bool create);
void global_detach(GlobalAttach &a);

struct BlockAttach {
    HANDLE map = nullptr;
    InstrumentBlock *b = nullptr;
    HANDLE mutex = nullptr;
    HANDLE events[6] = {};  // events 1-6
    HANDLE event(int number) const { return events[number - 1]; }
};

// Opens (or with create makes: a zero block, its mutex and its events,
// auto-reset and clear) the instrument block of that name.  0 or the
// Win32 error; nothing is held after a failure.
DWORD block_attach(BlockAttach &a, const char *name, bool create);
void block_detach(BlockAttach &a);

// The block mutex, taken without a limit (every holder releases it after a
// bounded step) and given back; an abandoned mutex counts as taken.
void block_lock(const BlockAttach &a);
void block_unlock(const BlockAttach &a);

// "ORBELD_<lu>_<first la>".
std::string block_name(long lu, int first_la);
// The named SRQ event of a process ("ORBEL_GLOBALSSRQEV<pid>", auto-reset).
std::string srq_event_name(uint32_t pid);

// Takes SRQ mutex i (0-64); the holder releases it after a bounded step.
void srq_lock(const GlobalAttach &a, int i);
void srq_unlock(const GlobalAttach &a, int i);

}  // namespace orbel
