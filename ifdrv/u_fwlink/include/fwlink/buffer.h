// Buffers: one block of bytes that a single 1394 read or write moves.
#pragma once

#include <cstdint>

#include "fwlink/fw_object.h"

namespace fwlink {

class Buffer : public Object {
public:
    uint32_t length = 0;          // bytes to move
    uint32_t dest1394AddrHi = 0;  // high 16 bits of the 48-bit address
    uint32_t dest1394AddrLo = 0;  // low 32 bits
    // The bytes to move (length of them).
    virtual uint8_t *getData() = 0;
    void dump(int indent) override;
};

// The writing and reading surface of link packets.  Appends past the
// data area are dropped and flagged in overflow (never written).
class BufferCommand : public Buffer {
public:
    static constexpr uint32_t kSize = 2048;
    uint8_t data[kSize] = {};
    uint32_t curPosition = 0;
    bool overflow = false;  // an append or a read went past the data area

    BufferCommand(uint32_t hi = 0, uint32_t lo = 0) {
        dest1394AddrHi = hi;
        dest1394AddrLo = lo;
    }
    uint8_t *getData() override { return data; }
    void dump(int indent) override;

    // Most significant byte first, at length / at curPosition.  A read
    // past length gives 0 and sets overflow.
    void put8(uint32_t v) { put(v, 1); }
    void put16(uint32_t v) { put(v, 2); }
    void put32(uint32_t v) { put(v, 4); }
    void putBytes(const uint8_t *p, uint32_t n);
    uint32_t get8() { return get(1); }
    uint32_t get16() { return get(2); }
    uint32_t get32() { return get(4); }
    void skip(uint32_t n);
    // Copies at most n bytes from curPosition; returns the count copied.
    uint32_t getBytes(uint8_t *p, uint32_t n);
    void clear() { length = curPosition = 0; overflow = false; }

private:
    void put(uint32_t v, int bytes);
    uint32_t get(int bytes);
};

// An area mapped for other nodes, which write it through the kit at any
// moment: read and written only a byte at a time through relaxed atomics,
// into or out of a private copy, never decoded in place.
void loadMapped(uint8_t *to, uint8_t *area, uint32_t n);
void storeMapped(uint8_t *area, const uint8_t *from, uint32_t n);

// Caller memory; bufPtr must outlive the request.
class BufferDataPtr : public Buffer {
public:
    uint8_t *bufPtr = nullptr;
    uint8_t *getData() override { return bufPtr; }
    void dump(int indent) override;
};

// Where a read quadlet is stored (4 bytes, wire order).
class BufferQuadletRead : public Buffer {
public:
    uint8_t *dataPtr = nullptr;
    BufferQuadletRead() { length = 4; }
    uint8_t *getData() override { return dataPtr; }
    void dump(int indent) override;
};

// One quadlet to write, in wire byte order.
class BufferQuadletWrite : public Buffer {
public:
    uint8_t data[4] = {};
    BufferQuadletWrite() { length = 4; }
    // data := v, most significant byte first.
    void setValue(uint32_t v) {
        for (int i = 0; i < 4; ++i) data[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
    uint8_t *getData() override { return data; }
    void dump(int indent) override;
};

}  // namespace fwlink
