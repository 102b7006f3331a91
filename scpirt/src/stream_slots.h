// The do-nothing routines of the slots a stream kind does not implement:
// each does nothing and returns 0, one per slot signature, so that every
// slot of every table is set and called through its own type.
#pragma once

#include "kdqart.h"

namespace qarto::slot {

int none(qarto_stream *s);
int none_block(qarto_stream *s, char *buf, int n);
int none_code(qarto_stream *s, int code);
int none_put(qarto_stream *s, const char *data, int n);
int none_call(qarto_stream *s, int (*routine)(void *user), void *user);
int none_control(qarto_stream *s, int *event);

}  // namespace qarto::slot
