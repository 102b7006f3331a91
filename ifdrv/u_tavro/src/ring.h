// The two rings of the character stream.  The caller holds the block
// mutex for every call.
#pragma once

#include "tavro/orbel_blocks.h"

namespace orbel {

bool input_empty(const StreamRecord &s);
bool input_full(const StreamRecord &s);
bool output_empty(const StreamRecord &s);
bool output_full(const StreamRecord &s);
// Codes held.
int input_count(const StreamRecord &s);
int output_count(const StreamRecord &s);
// Stores one code; false (nothing stored) when the ring is full.
bool input_put(StreamRecord &s, uint16_t code);
bool output_put(StreamRecord &s, uint16_t code);
// Takes the oldest code; the ring must not be empty.
uint16_t input_take(StreamRecord &s);
uint16_t output_take(StreamRecord &s);
// The oldest output code without taking it; the ring must not be empty.
uint16_t output_peek(const StreamRecord &s);
// Empties the input: both indexes, the last code and the pushed-back flag.
void input_clear(StreamRecord &s);
// "Input idle": the input ring is empty and nothing is pushed back.
bool input_idle(const StreamRecord &s);

}  // namespace orbel
