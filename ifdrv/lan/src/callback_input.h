// What the callback thread lets the RPC run time read.  The run time reads
// a call with a blocking read of up to 35 s for each missing part, so the
// thread hands it a connection only when whole call records are waiting
// on it, and nothing more: a peer that sends part of a record, or nothing,
// cannot hold the thread that serves every other callback.
//
// A connection that owes a record (from its accept, or from the first
// bytes of a record) for kRecordLimitMs is closed; one idle between whole
// calls stays open (a server may keep its interrupt channel open), but at
// most kMaxPeers are served at once and a new one closes the one idle
// longest.  A record above kRecordBytes (a callback is far smaller) closes
// its connection.
#pragma once

#include <cstddef>
#include <cstdint>

#include "winhost/wintime.h"

namespace lan {

constexpr DWORD kRecordLimitMs = 5000;
constexpr size_t kMaxPeers = 64;
constexpr size_t kRecordBytes = 8192;
// How long a reply may wait for room in the peer's socket.
constexpr DWORD kSendLimitMs = 2000;

enum class Input {
    kNone,     // nothing waiting
    kWhole,    // one or more whole records, and nothing after them
    kPartial,  // a record not yet whole
    kRefused,  // a record above kRecordBytes
    kEnded,    // the peer closed, or the socket failed
};

// Classifies the n bytes waiting: a run of record-marked fragments (RFC
// 5531) of at most cap bytes a record and cap bytes in all.
Input classify_records(const uint8_t *bytes, size_t n, size_t cap);

// What waits on socket fd, looked at without reading it.
Input pending_input(int fd);

}  // namespace lan
