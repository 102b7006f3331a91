// The run time's one source of the time of day (os_time, os_get_t), which
// tests can replace.
#pragma once

namespace qarto {

struct LocalTime {
    long long seconds;  // since 1970-01-01 00:00 UTC
    int milliseconds;   // 0-999
    int year;           // e.g. 2024
    int month;          // 1-12
    int day;            // 1-31
    int hour, minute, second;
};

// Fills `now`; 0, or non-zero when the time cannot be read.
using TimeSource = int (*)(LocalTime *now);

// The host's source: the wall time at its first reading, advanced by the
// host clock (so it runs `scale` times faster with the clock), broken down
// in the local time zone.
int host_local_time(LocalTime *now);

// Replaces the source; null restores the host's.  Not thread-safe against
// readers: set it before the readings it is for.
void set_time_source(TimeSource source);

// Reads the current source.
int read_local_time(LocalTime *now);

}  // namespace qarto
