// What the card's engines are programmed with: the events each transfer
// enables, and the counter's arithmetic.
#pragma once

#include <stdint.h>

#include "i_zelph/zelph_card.h"

namespace zengine {

// Stream read: END, count done and paused; END and count done stop it.
constexpr uint8_t READ_EVENTS = ZELPH_INT_STREAM_END | ZELPH_INT_COUNT_DONE | ZELPH_INT_PAUSED;
constexpr uint8_t READ_ENABLE = ZELPH_INT_STREAM_END | ZELPH_INT_COUNT_DONE;
// Stream write: count done and paused.
constexpr uint8_t WRITE_EVENTS = ZELPH_INT_COUNT_DONE | ZELPH_INT_PAUSED;
constexpr uint8_t WRITE_ENABLE = ZELPH_INT_COUNT_DONE;
// Buffer send: count done; buffer receive: count done and receive stopped.
constexpr uint8_t SEND_EVENTS = ZELPH_INT_COUNT_DONE;
constexpr uint8_t RECEIVE_EVENTS = ZELPH_INT_COUNT_DONE | ZELPH_INT_RECEIVE_STOPPED;

constexpr uint32_t MODULUS = ZELPH_COUNTER_MODULUS;

// The counter's start for a segment of a stream transfer of which
// remaining bytes are left: a whole 2^20 while more remain, else all but
// the last byte.
constexpr uint32_t segment_start(uint32_t remaining) { return remaining > MODULUS ? 0 : MODULUS + 1 - remaining; }

// The counter's start for n bytes (1 <= n <= 2^20).
constexpr uint32_t chunk_start(uint32_t n) { return MODULUS - n; }

}  // namespace zengine
