// Rings of 8,192 codes with indexes modulo 8,192: empty when the indexes
// are equal, full when write + 1 reaches read.
#include "ring.h"

namespace orbel {
namespace {

// Index 8,191 is followed by 0. One slot stays unused so that full and empty differ, hence a ring
// holds at most 8,191 codes.
int next(int index) { return (index + 1) % RING_CODES; }
// The difference is negative once write has wrapped past the end: write 5 and read 8,190 give
// -8,185, and adding 8,192 makes 7 codes.
int count(int write, int read) { return ((write - read) % RING_CODES + RING_CODES) % RING_CODES; }
// Indexes read from a block another process writes are kept in range.
int in_range(int32_t index) { return ((index % RING_CODES) + RING_CODES) % RING_CODES; }

}  // namespace

bool input_empty(const StreamRecord &s) { return in_range(s.input_write) == in_range(s.input_read); }
bool input_full(const StreamRecord &s) { return next(in_range(s.input_write)) == in_range(s.input_read); }
bool output_empty(const StreamRecord &s) { return in_range(s.output_write) == in_range(s.output_read); }
bool output_full(const StreamRecord &s) { return next(in_range(s.output_write)) == in_range(s.output_read); }
int input_count(const StreamRecord &s) { return count(in_range(s.input_write), in_range(s.input_read)); }
int output_count(const StreamRecord &s) { return count(in_range(s.output_write), in_range(s.output_read)); }

// The code goes into its slot before the write index moves on to cover it.
bool input_put(StreamRecord &s, uint16_t code) {
    if (input_full(s)) return false;
    int w = in_range(s.input_write);
    s.input[w] = code;
    s.input_write = next(w);
    return true;
}

bool output_put(StreamRecord &s, uint16_t code) {
    if (output_full(s)) return false;
    int w = in_range(s.output_write);
    s.output[w] = code;
    s.output_write = next(w);
    return true;
}

// Nothing here checks for an empty ring: read would step past write, and the count would become
// 8,191.
uint16_t input_take(StreamRecord &s) {
    int r = in_range(s.input_read);
    uint16_t code = s.input[r];
    s.input_read = next(r);
    return code;
}

uint16_t output_take(StreamRecord &s) {
    int r = in_range(s.output_read);
    uint16_t code = s.output[r];
    s.output_read = next(r);
    return code;
}

uint16_t output_peek(const StreamRecord &s) { return s.output[in_range(s.output_read)]; }

// The old codes stay in the array; equal indexes are what make it empty.
void input_clear(StreamRecord &s) {
    s.input_write = s.input_read = 0;
    s.last_code = 0;
    s.pushed_back = 0;
}

// A pushed-back code lives in last_code, outside the ring, so input_count misses it.
bool input_idle(const StreamRecord &s) { return input_empty(s) && !s.pushed_back; }

}  // namespace orbel
