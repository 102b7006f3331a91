// os_time, os_get_t and pos_yield.
#include "kdqart.h"
#include "local_time.h"
#include "winhost/wintime.h"

extern "C" {

// Microseconds come from whole milliseconds, so they are multiples of 1000. Either pointer may be
// null; on failure both values are 0 and the result is 1.
int os_time(long *seconds, long *microseconds) {
    qarto::LocalTime now{};
    int failed = qarto::read_local_time(&now);
    if (seconds) *seconds = failed ? 0 : static_cast<long>(now.seconds);
    if (microseconds) *microseconds = failed ? 0 : static_cast<long>(now.milliseconds) * 1000;
    return failed ? 1 : 0;
}

// Packs each field into its own bits: 15 March 2024 gives date 0x07E8020F, and 13:45:30.987 gives
// time 0x620D2D1E, with the hundredths (98) in the top byte.
int os_get_t(unsigned *date, unsigned *time, int *hundredths) {
    qarto::LocalTime now{};
    if (qarto::read_local_time(&now)) {
        if (date) *date = 0;
        if (time) *time = 0;
        if (hundredths) *hundredths = 0;
        return 1;
    }
    // Division truncates, so 999 ms gives 99 and the value stays within 0-99.
    unsigned h = static_cast<unsigned>(now.milliseconds / 10);
    // The month counts from 0, as the packed date has always done.
    if (date)
        *date = static_cast<unsigned>(now.year) << 16 | static_cast<unsigned>(now.month - 1) << 8 |
                static_cast<unsigned>(now.day);
    if (time)
        *time = h << 24 | static_cast<unsigned>(now.hour) << 16 | static_cast<unsigned>(now.minute) << 8 |
                static_cast<unsigned>(now.second);
    if (hundredths) *hundredths = static_cast<int>(h);
    return 0;
}

int pos_yield(void) {
    // Sleep(0) gives up the rest of the time slice and returns at once when no other thread is
    // ready to run.
    Sleep(0);
    return 0;
}

}  // extern "C"
