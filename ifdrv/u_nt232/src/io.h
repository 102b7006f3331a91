// The write and read paths of a session, shared by the entries and the
// emulated trigger and serial poll.
#pragma once

#include <cstdint>

#include "session.h"

namespace rsport {

int session_write(Session &s, int32_t flags, uint32_t timeout, const char *buf, uint32_t count, uint32_t *actual);
int session_read(Session &s, int32_t flags, uint32_t timeout, int32_t termchar, char *buf, uint32_t size,
                 uint32_t *actual, int32_t *reason);

}  // namespace rsport
