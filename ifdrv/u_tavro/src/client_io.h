// An application's side of the character stream: storing a write into the
// input ring and taking a response from the output ring.  Called from any
// application thread without the block mutex; results are ierrno numbers.
#pragma once

#include <cstdint>

#include "exchange.h"
#include "objects.h"

namespace orbel {

// The hooks of a client: a deadlock is reported to the server's watcher
// (events 5 and 3); clients raise no service requests.
StreamHooks client_hooks(const BlockAttach &block);

// True while the block's server serves: its running flag is set and its
// process has not ended (this looks at the process: waits call it after a
// slice runs out, the fast paths take server_running).
bool server_serving(const InstrumentBlock &b);
// The block's word alone: the running flag and a server id are set.
bool server_running(const InstrumentBlock &b);

// Stores count bytes (with END: a final line feed becomes code 257, else
// 256 follows), waiting for room up to timeout ms (0: no limit).  0,
// I_ERR_NOCONN when the server is gone, I_ERR_TIMEOUT; *actual the bytes
// taken, counting a line feed that END replaced.
int client_write(const BlockAttach &block, const char *data, uint32_t count, bool end, uint32_t timeout,
                 uint32_t *actual);

// Takes a response of up to size bytes; termchar -1 for none.  0,
// I_ERR_NOCONN, I_ERR_TIMEOUT; *actual the bytes stored and *reason the
// I_TERM_* bits, also after an error.
int client_read(const BlockAttach &block, char *buf, uint32_t size, int termchar, uint32_t timeout,
                uint32_t *actual, int *reason);

}  // namespace orbel
