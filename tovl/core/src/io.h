// Raw transfers over a session's driver entries, with the session's
// timeout, termination character and lock-wait setting.
#pragma once

#include <cstdint>

#include "sessions.h"

namespace tovl::core {

int session_write(Session &s, const char *buf, uint32_t count, bool end, uint32_t *actual);
int session_read(Session &s, char *buf, uint32_t size, uint32_t *actual, int32_t *reason);
int session_docmd(Session &s, int32_t code, int32_t length, int32_t width, void *data);
// session_docmd on the session with that id; I_ERR_BADID for an unknown id.
int id_docmd(INST id, int32_t code, int32_t length, int32_t width, void *data);

}  // namespace tovl::core
