// The shim's process-wide parts: the names of the build, the connection to
// the 16-bit driver made when the library loads, TOVL's callbacks and the
// thread-ended notice.
#pragma once

#include <cstdint>

#include "o_win4x/thunk16.h"
#include "vorba.h"

extern "C" {
// The 16-bit driver's calls 0-15, bound when the library loads (every slot
// is set once connect has succeeded; none before).
__attribute__((visibility("default"))) extern kdpili_calls16 to16_ThunkData32;
// The four services handed to the 16-bit driver.
__attribute__((visibility("default"))) extern const kdpili_services32 to32_ThunkData32;
}

namespace kdpili {

// What tells the four builds apart; each library defines its own.
struct Build {
    const char *prefix;   // "isagpib"
    const char *cardname; // "isagpib31"
    int32_t intftype;     // VORBA_INTF_GPIB or VORBA_INTF_GPIO
};
extern const Build build;

// The load-time work: builds the two paths from the installation folder,
// loads the 16-bit driver "<BaseDir>\DRIVERS\<prefix>17.dll" and connects
// to it.  true when connected (at once when it is already); false leaves
// nothing loaded.  Serialised.
bool connect();
// The paths connect built ("" before).
const char *path16();
const char *path32();

// The 16-bit driver's result as the entry's: its low 16 bits, sign
// extended.
inline int32_t result16(uint32_t r) { return static_cast<int16_t>(static_cast<uint16_t>(r)); }

// Makes the calling thread's end known to the 16-bit driver (call 0, from
// the thread's exit); every entry calls it.
void note_thread();

// Keeps TOVL's three callbacks (tovlinfo).
void keep_tovlinfo(const vorba_tovlinfo *record);
// One line through TOVL's put_msg (dropped before tovlinfo).
void put_msg(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kdpili
