// The checks of the replies the TCP/IP instrument protocol's client takes
// from a server: values no server may send are I_ERR_IO with a line,
// never a silent success.
#pragma once

#include <cstdint>

namespace lan {

// The standard's least maxRecvSize, and the longest the client takes (a
// record fragment's length).
constexpr uint32_t kLeastMaxRecvSize = 1024;
constexpr uint32_t kLargestMaxRecvSize = 0x7FFFFFFF;

// 0 when a create_link reply's maxRecvSize may be used, else I_ERR_IO.
int check_max_recv_size(uint64_t size);

// A device_write reply's size for sent bytes: 0 with *taken, or I_ERR_IO
// (*taken 0) for more than was sent, or for nothing taken of a non-empty
// write without an error.
int check_write_size(uint32_t sent, uint64_t size, int32_t error, uint32_t *taken);

// A successful device_read reply's reason: 0, or I_ERR_IO when it has
// bits other than REQCNT 1, CHR 2 and END 4.
int check_read_reason(int32_t reason);

}  // namespace lan
