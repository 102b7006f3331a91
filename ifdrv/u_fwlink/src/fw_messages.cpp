// The message sink and the kit's names.
#include "fwlink/fw_messages.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace fwlink {

namespace {
// Null means that messages are dropped. Being atomic, it can be replaced while other threads are
// logging.
std::atomic<MessageSink> g_sink{nullptr};
}

// Returns the sink that was set before, so a caller can restore it later. A message already under
// way may still reach the old sink after this returns.
MessageSink set_message_sink(MessageSink sink) { return g_sink.exchange(sink); }

void fw_message(const char *format, ...) {
    // Loaded once, so the pointer that is tested is also the one that is called.
    MessageSink sink = g_sink.load();
    if (!sink) return;
    // Longer messages are cut to 511 characters plus the terminator. The sink runs on the caller's
    // thread and gets a pointer to this local array, so it must copy text it wants to keep.
    char line[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    sink(line);
}

// Returns string constants that need no freeing. Numbers without an entry, such as 8 or 15, get
// the default text, so the result is never null.
const char *papi_status_name(unsigned status) {
    switch (status) {
    case 0: return "Pending";
    case 1: return "Completed successfully";
    case 2: return "Aborted";
    case 3: return "Abort Failed";
    case 4: return "Error";
    case 5: return "Invalid Handle";
    case 6: return "No Device";
    case 7: return "Channel already free";
    case 9: return "Failed due to bus reset";
    case 10: return "Illegal Value";
    case 11: return "Invalid bandwidth";
    case 12: return "Invalid Bus ID";
    case 13: return "Invalid command";
    case 14: return "Channel not available";
    case 16: return "Not enough bandwidth";
    case 18: return "No system resource";
    case 32: return "Illegal access right";
    case 33: return "Area not mapped";
    case 34: return "Area already mapped";
    case 35: return "Memory allocation failure";
    case 36: return "Invalid resource type";
    case 38: return "Invalid CIP header size";
    case 128: return "Async request received no acknowledge";
    case 129: return "Isoc transfer complete but cannot sustain";
    case 240: return "Command not supported";
    default: return "Unknown status";
    }
}

// Here 0 is the error and 1 the success, the reverse of papi_status_name, where 0 is pending.
const char *papi_result_name(int result) {
    switch (result) {
    case 0: return "ERROR!";
    case 1: return "No Error";
    case 2: return "Failed init";
    default: return "Unknown error";
    }
}

// A separate numbering from papi_status_name: 4 is a conflict here but a general error there, so
// the code must go to the matching function.
const char *papi_response_name(unsigned code) {
    switch (code) {
    case 0: return "Completed";
    case 4: return "Conflict ERROR!";
    case 5: return "Data ERROR!";
    case 6: return "Type ERROR!";
    case 7: return "Address ERROR!";
    case 128: return "Async request received no acknowledge";
    case 132: return "Ack busy X ERROR!";
    case 133: return "Ack busy A ERROR!";
    case 134: return "Ack busy B ERROR!";
    default: return "Unknown response";
    }
}

const char *papi_speed_name(unsigned speed) {
    switch (speed) {
    case 0: return "100 Mbit/Second";
    case 1: return "200 Mbit/Second";
    case 2: return "400 Mbit/Second";
    default: return "Unknown speed";
    }
}

}  // namespace fwlink
