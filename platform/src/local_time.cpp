// The local time of day from the host's wall clock.
#include <ctime>

#include "winhost/wintime.h"

extern "C" void GetLocalTime(SYSTEMTIME *out) {
    if (!out) return;
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm t = {};
    localtime_r(&now.tv_sec, &t);
    // struct tm counts years from 1900 and months from 0, so tm_year 100 and tm_mon 0 become 2000
    // and 1. Weekdays start at Sunday as 0 on both sides and need no shift.
    out->wYear = static_cast<WORD>(t.tm_year + 1900);
    out->wMonth = static_cast<WORD>(t.tm_mon + 1);
    out->wDayOfWeek = static_cast<WORD>(t.tm_wday);
    out->wDay = static_cast<WORD>(t.tm_mday);
    out->wHour = static_cast<WORD>(t.tm_hour);
    out->wMinute = static_cast<WORD>(t.tm_min);
    out->wSecond = static_cast<WORD>(t.tm_sec);
    out->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}
