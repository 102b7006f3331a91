// The interrupt window: a thread named "ISR Window32" with a message queue,
// to which the 16-bit driver posts KDPILI_WM_USER (call 15 on that thread)
// and the shim KDPILI_WM_CLOSE (the thread ends).  It runs while sessions
// are open: the open that finds the count 0 starts it, the close that
// brings the count to 0, or the failure of the open that started it, ends
// it.  The count and the window change under one mutex, so two opens at
// once start one window.
#pragma once

#include <cstdint>

#include "o_win4x/thunk16.h"
#include "winhost/threads.h"

namespace kdpili {

// For an open: starts the window when no session is open, then counts the
// session and stores the window's handle (0 without a window) in *window.
// 0, or I_ERR_NORSRC when the start event cannot be made (nothing counted).
// A window thread that cannot be started is reported through put_msg and
// the open goes on without one.
int window_acquire(kdpili_hwnd16 *window);
// For a close that succeeded, or an open that failed: one session less;
// at 0 the window is closed.
void window_release();
// A window thread is running.
bool window_running();
// Posts message to the window window; 0 when it is not the window.
int32_t window_post(kdpili_hwnd16 window, uint32_t message);

// How the window is started; tests replace them to make the start fail.
struct WindowStart {
    HANDLE (*create_event)();  // auto reset, not signalled
    HANDLE (*create_thread)(LPTHREAD_START_ROUTINE fn, void *param);
};
WindowStart &window_start();

}  // namespace kdpili
