// Helpers of the resource-lock tests: the default installation in the
// test's root, the lock state as viGetAttribute reads it, and buffers
// that end at a page no one may touch.
#pragma once

#include <cstddef>

#include "kdvisa/resource_lock.h"
#include "visa.h"

namespace locktest {

// Lays out the default installation in the test's root, with the engine's
// log recorded, and runs the host clock ten times faster than real time.
void defaultInstallation();

// VI_ATTR_RSRC_LOCK_STATE through the session.
ViAccessMode lockState(ViSession vi);

// The shared block of the resource the session is open on, read under the
// VISA lock (a copy).
ResourceLockState blockOf(ViSession vi);

// n writable bytes directly followed by an inaccessible page; nullptr
// when it cannot be made.  noAccess() gives an address no one may read.
char *bufferBeforeGuardPage(size_t n);
char *noAccess();

}  // namespace locktest
