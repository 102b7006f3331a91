#include "errors.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "log.h"

namespace tovl::core {
namespace {
thread_local int thread_error = 0;
// A handler that itself makes a failing call does not run again for it.
// Installing a handler clears the mark, also after a handler that left by
// a long jump.
thread_local bool in_handler = false;
thread_local int driver_depth = 0;  // driver entries in progress on this thread
std::atomic<tovl_errhandler> process_handler{nullptr};
}  // namespace

int last_error() { return thread_error; }
void set_last_error(int error) { thread_error = error; }
void set_handler(tovl_errhandler fn) {
    process_handler.store(fn);
    in_handler = false;
}
tovl_errhandler handler() { return process_handler.load(); }

DriverCall::DriverCall() : saved_error_(thread_error) { ++driver_depth; }
DriverCall::~DriverCall() {
    --driver_depth;
    thread_error = saved_error_;
}

int finish(INST id, int error, bool run_handler) {
    if (error == 0) return 0;
    thread_error = error;
    tovl_errhandler fn = process_handler.load();
    if (run_handler && fn && !in_handler && driver_depth == 0) {
        in_handler = true;
        fn(id, error);
        in_handler = false;
    }
    return error;
}

}  // namespace tovl::core

using namespace tovl::core;

extern "C" int igeterrno(void) { return last_error(); }

extern "C" const char *igeterrstr(int error) { return pil_errstr(pil_errnum(error)); }

extern "C" int icauseerr(INST id, int error, int call_handler) {
    set_last_error(error);
    if (call_handler && error != 0) {
        finish(id, error);
    }
    return 0;
}

extern "C" int iseterrhandler(tovl_errhandler fn) {
    set_handler(fn);
    return 0;
}

extern "C" int igeterrhandler(tovl_errhandler *fn) {
    if (!fn) return finish(0, I_ERR_PARAM);
    *fn = handler();
    return 0;
}

namespace {
void report(INST id, int error) {
    char line[160];
    std::snprintf(line, sizeof line, "TOVL error %d on id %d: %s\n", error, id, igeterrstr(error));
    std::fputs(line, stderr);
    std::fflush(stderr);
    log_line(line);
}
}  // namespace

extern "C" void ierr_noexit(INST id, int error) { report(id, error); }

extern "C" void ierr_exit(INST id, int error) {
    report(id, error);
    std::exit(1);
}
