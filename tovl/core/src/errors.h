// The thread's last error and the process's error handler.
#pragma once

#include "tovl.h"

namespace tovl::core {

// Ends a call: a non-zero error becomes the thread's last error and runs
// the error handler (unless handler is false); returns error.
int finish(INST id, int error, bool handler = true);

int last_error();
void set_last_error(int error);
void set_handler(tovl_errhandler fn);
tovl_errhandler handler();

}  // namespace tovl::core
