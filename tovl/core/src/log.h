// TOVL's message output: driver messages, error reports and the lines of
// ilogline/tovl_put_log.  The output is the file named by KDIO_TOVL_LOG
// ("stderr" for standard error); without it the lines are dropped.
#pragma once

namespace tovl::core {

// Writes one line; a line end is added when the text has none.
void log_line(const char *text);

}  // namespace tovl::core
