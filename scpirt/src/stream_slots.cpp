/*
 * Ignores every argument and returns 0, so a null stream is accepted as well, and none_call never
 * runs the routine it is handed.
 */
#include "stream_slots.h"

namespace qarto::slot {

int none(qarto_stream *) { return 0; }
int none_block(qarto_stream *, char *, int) { return 0; }
int none_code(qarto_stream *, int) { return 0; }
int none_put(qarto_stream *, const char *, int) { return 0; }
int none_call(qarto_stream *, int (*)(void *), void *) { return 0; }
int none_control(qarto_stream *, int *) { return 0; }

}  // namespace qarto::slot
