// What the test resource-class library's sessions and contexts answer
// beyond the engine's own attributes.
#pragma once

#include "visa.h"

// Sessions support this event type, and a second one that is named
// only on its own (VI_ALL_ENABLED_EVENTS stands for the first).
#define RMTEST_EVENT VI_EVENT_SERVICE_REQ
#define RMTEST_EVENT2 VI_EVENT_TRIG

// viSetAttribute(vi, RMTEST_ATTR_RAISE, n | flags): a thread of the
// library raises n (low 16 bits) events on the session, one after the
// other, each under the VISA lock, looking the session up by its handle
// every time.
#define RMTEST_ATTR_RAISE _VI_KDATTR(0x7F0)
// Flags of RMTEST_ATTR_RAISE: the contexts cannot be made (the session is
// handed none), or cannot be duplicated.
#define RMTEST_RAISE_NO_CONTEXT 0x10000u
#define RMTEST_RAISE_NO_DUPLICATE 0x20000u
// ... or all n under one hold of the VISA lock.
#define RMTEST_RAISE_AT_ONCE 0x40000u
// ... or of the second type.
#define RMTEST_RAISE_SECOND 0x80000u
// viSetAttribute(vi, RMTEST_ATTR_SETTLE, 0): waits, outside the VISA lock,
// until every raising thread of the library has ended.  Tests settle
// before the last manager session is closed, which unloads the library.
#define RMTEST_ATTR_SETTLE _VI_KDATTR(0x7F1)
// A context's 32-bit number: 1 for a session's first event, and so on.
#define RMTEST_ATTR_SEQ _VI_KDATTR(0x7F2)
// A session's counts of intrOff and intrOn calls (32-bit).
#define RMTEST_ATTR_INTR_OFF _VI_KDATTR(0x7F3)
#define RMTEST_ATTR_INTR_ON _VI_KDATTR(0x7F4)
// The number of other calls in progress on the session (32-bit).
#define RMTEST_ATTR_CALLS _VI_KDATTR(0x7F5)
// The number of viWaitOnEvent calls in progress on the session (32-bit).
#define RMTEST_ATTR_WAITS _VI_KDATTR(0x7F6)
