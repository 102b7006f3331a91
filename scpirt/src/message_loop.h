// The message loop's entry as qarto_exe calls it: program messages from
// `input`, responses to `output`, `work` the parse memory of the loop.
#pragma once

#include "kdqart.h"

namespace qarto {

struct MessageLoop {
    qarto_stream *input;
    qarto_stream *output;
    void *work;
    int work_size;
    const qarto_tree_level *root;
    const qarto_tree_level *common;
    qarto_status_set *status;
    qarto_macro_handle *macro;
    qarto_hook_record *hooks;
};

// Runs kdsl over the streams; its result.
int run_message_loop(const MessageLoop &loop);

}  // namespace qarto
