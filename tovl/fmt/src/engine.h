// The two halves of the format language: writing into a session's write
// buffer and reading from its read buffer.  Both take the argument list by
// pointer so that a query can run them one after the other on one list.
#ifndef TOVL_FMT_ENGINE_H
#define TOVL_FMT_ENGINE_H

#include <cstdarg>

#include "buffers.h"

namespace tovl::fmt {

// Formats into wb; sends END with each line feed of the format text and
// sends the rest at the end of the format.  ierrno.
int run_printf(WriteBuffer &wb, RawIo &io, const char *format, va_list *ap);

// Parses the session's input by format into the pointed-to arguments.  ierrno.
int run_scanf(ReadBuffer &rb, RawIo &io, const char *format, va_list *ap);

}  // namespace tovl::fmt

#endif
