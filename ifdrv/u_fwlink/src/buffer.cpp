// Buffers and the packet codec's byte order.
#include "fwlink/buffer.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "fwlink/fw_messages.h"

namespace fwlink {

// Packs packet fields into a fixed array and unpacks them, high byte first whatever the host's
// order, so put(0x1234, 2) appends 12 34. Writers append at length and readers advance
// curPosition, both bounded by kSize. A put, putBytes or get that does not fit sets overflow, so a
// caller can run a whole sequence and test once. The dumps print a derived buffer's own part first
// and then Buffer's.
void BufferCommand::put(uint32_t v, int bytes) {
    if (length + static_cast<uint32_t>(bytes) > kSize) {
        overflow = true;
        return;
    }
    for (int i = bytes - 1; i >= 0; --i) data[length++] = static_cast<uint8_t>(v >> (8 * i));
}

void BufferCommand::putBytes(const uint8_t *p, uint32_t n) {
    if (n > kSize - length) {
        overflow = true;
        return;
    }
    if (n) std::memcpy(data + length, p, n);
    length += n;
}

// Reads are checked against kSize, not against length. A read that does not fit moves curPosition
// to the end, so later reads of one or more bytes fail too and give 0.
uint32_t BufferCommand::get(int bytes) {
    if (curPosition + static_cast<uint32_t>(bytes) > kSize) {
        overflow = true;
        curPosition = kSize;
        return 0;
    }
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | data[curPosition++];
    return v;
}

// Compares n with the room left rather than adding first, so a huge n cannot wrap the position; a
// skip too far stops at kSize without setting overflow.
void BufferCommand::skip(uint32_t n) { curPosition = n > kSize - curPosition ? kSize : curPosition + n; }

// A short read is told by the returned count alone, not by overflow; a null p just skips the
// bytes.
uint32_t BufferCommand::getBytes(uint8_t *p, uint32_t n) {
    uint32_t have = kSize - curPosition;
    if (n > have) n = have;
    if (n && p) std::memcpy(p, data + curPosition, n);
    curPosition += n;
    return n;
}

// Single-byte atomic loads, because the area may change during the copy. Relaxed order promises
// nothing between bytes, so a value of several bytes can be half old and half new.
void loadMapped(uint8_t *to, uint8_t *area, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) to[i] = std::atomic_ref<uint8_t>(area[i]).load(std::memory_order_relaxed);
}

void storeMapped(uint8_t *area, const uint8_t *from, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) std::atomic_ref<uint8_t>(area[i]).store(from[i], std::memory_order_relaxed);
}

void Buffer::dump(int indent) {
    dumpPrint("%*s * Buffer is here\n", indent, "");
    dumpPrint("%*s - dest1394AddrHi = %d\n", indent, "", static_cast<int>(dest1394AddrHi));
    dumpPrint("%*s - dest1394AddrLo = %d\n", indent, "", static_cast<int>(dest1394AddrLo));
    dumpPrint("%*s - length = 0x%x\n", indent, "", length);
}

namespace {
void dump_bytes(const uint8_t *p, uint32_t n, uint32_t row) {
    // Fits a row of 16: 48 characters and the terminator; row must not be larger.
    char line[16 * 3 + 2];
    for (uint32_t at = 0; p && at < n; at += row) {
        size_t used = 0;
        for (uint32_t i = at; i < n && i < at + row; ++i) used += static_cast<size_t>(std::snprintf(line + used, sizeof line - used, "%02x ", p[i]));
        dumpPrint("%s\n", line);
    }
}
}  // namespace

void BufferCommand::dump(int indent) {
    dumpPrint("%*s * BufferCommand is here\n", indent, "");
    dumpPrint("%*s - curPosition = 0x%x\n", indent, "", curPosition);
    dump_bytes(data, length > kSize ? kSize : length, 4);
    Buffer::dump(indent);
}

void BufferDataPtr::dump(int indent) {
    dumpPrint("%*s * BufferDataPtr is here\n", indent, "");
    dumpPrint("%*s - bufPtr = 0x%x\n", indent, "", static_cast<unsigned>(reinterpret_cast<uintptr_t>(bufPtr)));
    dump_bytes(bufPtr, length, 16);
    Buffer::dump(indent);
}

void BufferQuadletRead::dump(int indent) {
    dumpPrint("%*s * BufferQuadletRead is here\n", indent, "");
    dumpPrint("data ptr:0x%x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(dataPtr)));
    Buffer::dump(indent);
}

void BufferQuadletWrite::dump(int indent) {
    uint32_t v;
    // Copied in host order: on a little-endian host the bytes 12 34 56 78 print as 0x78563412.
    std::memcpy(&v, data, 4);
    dumpPrint("%*s * BufferQuadletWrite is here\n", indent, "");
    dumpPrint("data:0x%x\n", v);
    Buffer::dump(indent);
}

}  // namespace fwlink
