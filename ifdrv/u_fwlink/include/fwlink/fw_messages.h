// The link driver's message sink: every error line of the transport and
// the packet protocol goes through fw_message.  Without a sink the lines
// are dropped.  The driver's entry layer installs the printer that adds
// the unit's prefix.  Threads: any; the sink is called on the caller's
// thread and must be safe to call from several threads at once.
#pragma once

namespace fwlink {

using MessageSink = void (*)(const char *line);

// Installs sink (null: drop the lines); returns the previous one.
MessageSink set_message_sink(MessageSink sink);

// Formats one message (printf rules) and hands it to the sink.
void fw_message(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The kit's names for its statuses, call results, response codes and
// speed codes, as the messages print them.
const char *papi_status_name(unsigned status);
const char *papi_result_name(int result);
const char *papi_response_name(unsigned code);
const char *papi_speed_name(unsigned speed);

}  // namespace fwlink
