// The buffer stream: the run time's input over a message text and output
// into a reply buffer (qarto_exe makes one of each).
//
// Input over (text, length): the bytes in order, then QARTO_CODE_END_LF
// once, then QARTO_CODE_EOI on every further get; unget steps back one
// code; get block copies bytes up to the next event, which stays next;
// status is the bytes left.
//
// Output over (buffer, size): put char stores the code's low byte and keeps
// the buffer NUL-terminated (QARTO_CODE_PUT_LF_END stores a line feed); a
// character that would leave no room for the NUL is dropped; put block and
// put long block store the whole block with its NUL or drop it whole.
// Dropped output is not reported: puts return 0 (4 for a negative count or
// a null block with a positive count).  Status is size minus position.
//
// Both kinds run call(routine, user) as routine(user) (4 for a null
// routine); the other slots do nothing.
#pragma once

#include "kdqart.h"

struct qarto_buffer_stream {
    qarto_stream base;
    union {
        const char *in;  // input: the caller's text
        char *out;       // output: the caller's buffer
    } data;
    int size;      // input: length; output: buffer size
    int position;  // next byte (input: length + 1 after the END, + 2 after end of input)
};

// Makes `s` an input stream over text[0..length).  0, or 4 (s unchanged)
// for a null stream, length < 0, or a null text with length > 0.
int qarto_buffer_input_open(qarto_buffer_stream *s, const char *text, int length);

// Makes `s` an output stream into buffer[0..size) and writes the NUL at
// buffer[0].  0, or 4 (s unchanged) for a null stream or buffer or size < 1.
int qarto_buffer_output_open(qarto_buffer_stream *s, char *buffer, int size);
