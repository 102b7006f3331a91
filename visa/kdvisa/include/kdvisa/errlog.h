// The engine's log and the table of status texts.
#pragma once

#include <string>

#include "visa.h"

extern "C" {

// Writes "Error=<status>,"<text>": <message>" when the status is an error
// other than VI_ERROR_ATTR_READONLY and logging is on.  Returns the status.
ViStatus errLog(ViStatus status, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Writes the message when logging is on.
void warnLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The text of a status, "" for one that has none.
const char *lookupErrorMsg(ViStatus status);

// Forgets the bound TOVL log entry and its fall-back state; the next line
// binds it again.  Called when the default resource manager goes away.
void logForgetTovlEntry(void);

}  // extern "C"

namespace kdvisa {
// Logging modes as the configuration gives them.
enum LoggingMode : ViUInt16 { LOG_OFF = 1, LOG_TOVL = 2, LOG_DEBUGGER = 3 };
// The mode a Logging text selects.
LoggingMode loggingModeFromText(const char *text);
// The 15 characters of the local month, day and time: "Jun 30 21:49:08".
std::string timeStamp();
}  // namespace kdvisa
