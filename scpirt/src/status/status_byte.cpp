// The status-byte object's operations: the status byte with RQS (bit 6)
// and the service-request enable.
#include "records.h"
#include "status.h"
#include "stream_slots.h"

namespace qarto {
namespace {

constexpr int RQS = 0x40;

// Valid because base is the first member of StatusByte.
StatusByte *self(qarto_stream *s) { return reinterpret_cast<StatusByte *>(s); }

// Only marks the request; os_srq_check later takes the mark and runs the callback.
void request_service(StatusByte *b) {
    if (Instrument *in = instrument_of(b->driver_record)) in->srq_pending = 1;
}

volatile int kind_seen;
void status_byte_kind() { kind_seen = 2; }

// As a stream the object has nothing to read and drops what is written.
int get(qarto_stream *) { return QARTO_CODE_EOI; }

// A bit requests service only when it is enabled in sre and not yet set in stb, so setting it
// again makes no second request. With sre 0x20 and stb 0, setting 0x20 marks one request and
// leaves stb at 0x60.
int set_bits(qarto_stream *s, int bits) {
    StatusByte *b = self(s);
    uint8_t newly = static_cast<uint8_t>(bits & b->sre & ~b->stb & ~RQS);
    if (newly) {
        b->stb |= RQS;
        request_service(b);
    }
    b->stb |= static_cast<uint8_t>(bits);
    return 0;
}

int clear_bits(qarto_stream *s, int bits) {
    StatusByte *b = self(s);
    b->stb &= static_cast<uint8_t>(~(bits | RQS));
    return 0;
}

int read_stb(qarto_stream *s) { return self(s)->stb; }

// Enabling a bit that is already set in stb requests service as if the bit had just risen. With
// stb 0x20 and sre 0, writing 0x20 marks a request and gives stb 0x60; writing 0 afterwards brings
// stb back to 0x20.
int write_sre(qarto_stream *s, int mask) {
    StatusByte *b = self(s);
    uint8_t v = static_cast<uint8_t>(mask);
    if (v & ~b->sre & b->stb & ~RQS) request_service(b);
    b->sre = v;
    // 0xBF leaves RQS out of the test; otherwise a mask with bit 6 would let RQS keep itself set.
    if (v & b->stb & 0xBF)
        b->stb |= RQS;
    else
        b->stb &= static_cast<uint8_t>(~RQS);
    return 0;
}

int read_sre(qarto_stream *s) { return self(s)->sre; }

const qarto_stream_ops OPS = {
    status_byte_kind, slot::none,      get,         slot::none,   slot::none_block, slot::none_code,
    slot::none_put,   slot::none_put,  slot::none_call, slot::none, slot::none_control, slot::none,
    set_bits,         clear_bits,      read_stb,    write_sre,    read_sre,
};

}  // namespace

// stb and sre are not set here, so this relies on os_mem_calloc2 returning zeroed memory.
qarto_stream *status_byte_make(void *driver_record) {
    auto *b = static_cast<StatusByte *>(os_mem_calloc2(sizeof(StatusByte), driver_record));
    if (!b) return nullptr;
    b->base.get = get;
    b->base.ops = &OPS;
    b->driver_record = driver_record;
    return &b->base;
}

}  // namespace qarto
