/*
 * Hands out heap blocks with a hidden header in front and frees them singly or a whole instrument
 * at a time. The caller gets the address just behind the header, and freeing steps back to it. An
 * owned block is unlinked from its chain before it is freed; one without an owner is on no chain,
 * so mem_free_chain does not reach it.
 */
#include "mem_chain.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kdqart.h"

namespace qarto {
namespace {

// A function-local static is built on first use, so the lock is ready even for a call made during
// static initialisation.
std::mutex &chain_lock() {
    static std::mutex m;
    return m;
}

MemBlock *header_of(void *block) { return static_cast<MemBlock *>(block) - 1; }

// A count of 0 still gives a block, made of the header alone; a negative one gives null.
void *allocate(int n, void *driver_record, bool zero) {
    if (n < 0) return nullptr;
    InstrumentHead *owner = nullptr;
    if (driver_record) {
        owner = *static_cast<InstrumentHead **>(driver_record);
        if (!owner) return nullptr;  // a driver record without an instrument
    }
    size_t bytes = sizeof(MemBlock) + static_cast<size_t>(n);
    auto *h = static_cast<MemBlock *>(zero ? std::calloc(1, bytes) : std::malloc(bytes));
    if (!h) return nullptr;
    h->owner = owner;
    h->next = nullptr;
    if (owner) {
        std::lock_guard<std::mutex> g(chain_lock());
        h->next = owner->chain;
        owner->chain = h;
    }
    return h + 1;
}

}  // namespace

void mem_free_chain(InstrumentHead *instrument) {
    MemBlock *b;
    {
        // The chain is detached under the lock and freed outside it, so other threads do not wait
        // for the frees.
        std::lock_guard<std::mutex> g(chain_lock());
        b = instrument->chain;
        instrument->chain = nullptr;
    }
    while (b) {
        MemBlock *next = b->next;
        std::free(b);
        b = next;
    }
}

}  // namespace qarto

extern "C" {

void *os_mem_alloc(int n) { return qarto::allocate(n, nullptr, false); }
void *os_mem_calloc(int n) { return qarto::allocate(n, nullptr, true); }
void *os_mem_alloc2(int n, void *driver_record) { return qarto::allocate(n, driver_record, false); }
void *os_mem_calloc2(int n, void *driver_record) { return qarto::allocate(n, driver_record, true); }

int os_mem_free(void *block) {
    if (!block) return 0;
    qarto::MemBlock *h = qarto::header_of(block);
    if (h->owner) {
        auto *owner = static_cast<qarto::InstrumentHead *>(h->owner);
        std::lock_guard<std::mutex> g(qarto::chain_lock());
        // Walking the links rather than the blocks makes removing the head the same step as
        // removing any other block.
        qarto::MemBlock **link = &owner->chain;
        while (*link && *link != h) link = &(*link)->next;
        // Mend: a block that its owner's chain does not hold is left alone,
        // instead of being freed while something else may still own it.
        if (!*link) return 4;
        *link = h->next;
    }
    std::free(h);
    return 0;
}

}  // extern "C"
