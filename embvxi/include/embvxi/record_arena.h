// The record arena: a fixed area of 65,520 bytes from which the bus
// library's session and mapping records and the database reader's
// entries, texts and parse are charged.  Each block has a 6-byte header
// (a 16-bit size and a link); at first the arena is one free block of
// 65,514 bytes.
// alloc takes the first free block in address order that fits: whole when
// its size lies within the request plus 6, else its last request-plus-6
// bytes.  free puts a block back in address order, merged with a free
// neighbour on either side; a block that is free already is left alone.
// Blocks are named by the offset of their usable bytes.  Not thread-safe
// (the process lock holds it).
#pragma once

#include <cstdint>
#include <map>

namespace embvxi {

class RecordArena {
public:
    static constexpr uint32_t kSize = 65520, kHeader = 6;

    RecordArena() { reset(); }
    void reset();
    // The block's offset, or 0 when nothing fits (offsets start at 6).
    uint32_t alloc(uint32_t size);
    void free(uint32_t block);
    // Free bytes in usable blocks (for tests).
    uint32_t free_bytes() const;

private:
    std::map<uint32_t, uint32_t> free_;  // header offset -> usable size
    std::map<uint32_t, uint32_t> used_;
};

}  // namespace embvxi
