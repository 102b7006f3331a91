/*
 * Holds the one Run and decides how a fatal end travels: thrown on the run's own thread outside
 * callbacks, otherwise left in fatal_pending until check_pending throws it.
 */
#include "rm_run.h"

#include <memory>
#include <thread>

namespace rmgr {
namespace {

std::unique_ptr<Run> g_run = std::make_unique<Run>();
std::thread::id g_run_thread;
thread_local int t_callbacks = 0;

}  // namespace

Run &run() { return *g_run; }

// The old Run is destroyed, so a reference taken from run() before this call must not be used
// afterwards.
void reset_run() { g_run = std::make_unique<Run>(); table_clear(g_run->devices); }

void set_run_thread() { g_run_thread = std::this_thread::get_id(); }

CallbackScope::CallbackScope() { ++t_callbacks; }
CallbackScope::~CallbackScope() { --t_callbacks; }

void fatal_end() {
    if (std::this_thread::get_id() == g_run_thread && t_callbacks == 0) throw Fatal{};
    run().fatal_pending = true;
}

void check_pending() {
    if (run().fatal_pending) throw Fatal{};
}

}  // namespace rmgr
