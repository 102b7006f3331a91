// The allocation chains of the run time's memory blocks (os_mem_*).
//
// Every block sits behind a header {next, owner}.  An owned block is in its
// owner instrument's chain, newest first; the chain's head is the third
// word of the instrument record (its first words are the execution context
// and the driver record), and a driver record's first word points at its
// instrument record.  Chains change under one process-wide lock, so blocks
// may be taken and freed on any thread.
#pragma once

namespace qarto {

struct MemBlock {
    MemBlock *next;
    void *owner;  // the instrument record, or null
};
static_assert(sizeof(MemBlock) == 16, "the block header is two pointers");

// The start of every instrument record, as far as the chains use it.
struct InstrumentHead {
    void *context;
    void *driver_record;
    MemBlock *chain;
};

// Frees every block of the instrument's chain and empties it (os_close).
void mem_free_chain(InstrumentHead *instrument);

}  // namespace qarto
