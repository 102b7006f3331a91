// The core's process-wide objects: the global mutex, the interrupt-enable
// event and TOVL's callbacks.
#pragma once

#include <cstdint>

#include "vorba.h"
#include "winhost/wintypes.h"

namespace lan {

// Whether the global mutex and the interrupt-enable event were made when
// the library was loaded (the driver refuses to load without them).
bool global_ready();

// Takes the global mutex (recursive for its owner), waiting at most the
// LAN timeout (lan_timeout.h: mutex_wait_ms).  0; I_ERR_TIMEOUT when the
// wait ran out; I_ERR_OS with the line "mutex wait failed" when it failed.
int take_global();
// Gives one level back: 0, or I_ERR_OS with "mutex release failed".
int give_global();

// Holds the global mutex for a scope.  error() is take_global's result;
// the destructor gives it back when it was taken.
class GlobalHold {
public:
    GlobalHold() : error_(take_global()) {}
    ~GlobalHold() { release(); }
    GlobalHold(const GlobalHold &) = delete;
    GlobalHold &operator=(const GlobalHold &) = delete;
    int error() const { return error_; }
    // Gives the mutex back now: 0 or give_global's error.
    int release() {
        if (error_ != 0 || released_) return 0;
        released_ = true;
        return give_global();
    }

private:
    int error_;
    bool released_ = false;
};

// The manual-reset event the callback thread waits on while TOVL holds
// handler delivery back; set at load.
HANDLE intr_enable_event();

// TOVL's callbacks, kept by the tovlinfo entry; each null before that.
void set_tovlinfo(const vorba_tovlinfo *record);
vorba_tovlinfo tovlinfo();

}  // namespace lan
