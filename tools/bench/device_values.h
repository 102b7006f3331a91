// The store values SerialDevices\COM<n> that the bench points at its
// simulated instruments.  What a value held before the bench is kept in
// the service's key (Parameters\SavedDevices) until it is put back, so a
// daemon that was killed and started again still restores the value from
// before the bench.
#pragma once

#include <string>

namespace kdbench {

// Points SerialDevices\<port> at device, saving what was there first.
// "" when done, else what failed (and the value is as it was).
std::string point_device(const std::string &service, const std::string &port, const std::string &device);

// Puts back the saved value (deletes SerialDevices\<port> when there was
// none), unless the value no longer names device because someone changed
// it since; forgets the saved value either way.
void restore_device(const std::string &service, const std::string &port, const std::string &device);

}  // namespace kdbench
