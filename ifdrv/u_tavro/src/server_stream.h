// The character stream as the server hands it to the SCPI run time: a
// stream object of this process over the instrument block's stream
// record, with the operations table of slots 0-16.
#pragma once

#include "exchange.h"
#include "kdqart.h"
#include "objects.h"

namespace orbel {

struct ServerStream {
    qarto_stream base;         // get routine and table, as every stream begins
    const BlockAttach *block;  // the block, its mutex and events
    StreamHooks hooks;         // service requests and deadlock reports
    bool wake_pending;         // codes were put that no client was woken for yet
};

// Slot 0: makes `s` the stream of the block and initialises the block's
// stream record (both rings empty, status bytes and states 0, nothing
// pushed back).  The caller holds no block mutex.
void server_stream_open(ServerStream *s, const BlockAttach *block, const StreamHooks &hooks);

}  // namespace orbel
