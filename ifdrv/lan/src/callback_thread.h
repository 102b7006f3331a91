// The callback thread (callback.h): started once by the service's set-up
// with the service's listening socket.
#pragma once

namespace lan {

// Starts the thread; false when it cannot be started (GetLastError).
bool start_callback_thread(int listen_fd);

}  // namespace lan
