// The LAN drivers' error lines through TOVL's put_msg.
#pragma once

namespace lan {

// Writes "ilan<> Error <code>, <text>" (code non-zero) or
// "ilan<> Error, <text>" (code 0) with a line end, at most 499 characters
// with it (a longer text is cut), when the error-line switch is on and
// TOVL's put_msg is known; else nothing.  A trailing line end of text is
// dropped.  Any thread; takes no lock.
void lan_line(int code, const char *text);

// The error-line switch: on when the library is loaded; the first open
// sets it from the log_errors setting when that is given.
void set_error_lines(bool on);

}  // namespace lan
