// The exchange state machine and the status-byte rules that client and
// server run on the shared stream, holding the block mutex.
#pragma once

#include "tavro/orbel_blocks.h"

namespace orbel {

// What the machine and the status rules ask of the process that runs
// them: raise a service request (the status byte asks for service) and
// report an exchange deadlock (error -430) to the run time.
struct StreamHooks {
    void (*raise_srq)(void *user);
    void (*report_deadlock)(void *user);
    void *user;
};

enum ExchangeInput {
    IN_APP_BYTES = 0,      // application bytes arrive (client, state not 1)
    IN_APP_READ = 1,       // the application wants to read (client, state not 5)
    IN_MESSAGE_END = 2,    // end of a program message (control 7)
    IN_RESPONSE = 3,       // a response begins (control 8)
    IN_PARSER_EMPTY = 4,   // the parser found the input empty
    IN_PARSER_FULL = 5,    // the parser found the output full
    IN_APP_END = 6,        // the application read an END code
    IN_APP_FULL = 7,       // the application found the input full
    IN_DCL = 8,            // device clear
};

// Runs one input; its result (0, 2 response missing, 3 interrupted, 4
// deadlock, 5).  Inputs outside 0-8 and states outside 0-8 change nothing
// and give 0.
int exchange(StreamRecord &s, int input, const StreamHooks &hooks);

// Empties the output ring and clears the message-available bit (rule 5).
void output_clear(StreamRecord &s);

// Status byte rules 1-4.
void stb_set(StreamRecord &s, uint8_t mask, const StreamHooks &hooks);
void stb_clear(StreamRecord &s, uint8_t mask);
void sre_set(StreamRecord &s, uint8_t mask, const StreamHooks &hooks);
// The serial poll's answer: the RQS latch or-ed with STB without RQS; the
// latch is cleared.
uint8_t serial_poll(StreamRecord &s);

// A fresh stream: both rings empty, status bytes, states and the
// pushed-back flag 0 (the server's slot 0).
void stream_init(StreamRecord &s);

}  // namespace orbel
