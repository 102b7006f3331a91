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

// A driver entry in progress on this thread.  The TOVL calls a driver
// makes from inside its entry (a search that tries addresses and drops
// those that fail) report to the driver only: the error handler does not
// run for them, and once the entry returns the thread's last error is
// again what it was before, so that the application sees only the result
// of its own call.
class DriverCall {
public:
    DriverCall();
    ~DriverCall();
    DriverCall(const DriverCall &) = delete;
    DriverCall &operator=(const DriverCall &) = delete;

private:
    int saved_error_;
};

}  // namespace tovl::core
