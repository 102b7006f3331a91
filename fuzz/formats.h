// Walks a format of TOVL's format language as its writer and reader do.
#pragma once

#include "directive.h"

namespace kdio::fuzz {

// Calls f on each conversion of a format; false when a conversion does not
// parse or f says no.
template <class F>
bool each_directive(const char *format, tovl::fmt::Dir dir, F f) {
    const char *p = format;
    while (*p) {
        if (*p != '%') {
            tovl::fmt::format_char(p);
            continue;
        }
        ++p;
        tovl::fmt::Directive s;
        if (tovl::fmt::parse_directive(p, dir, s) || !f(s)) return false;
    }
    return true;
}

}  // namespace kdio::fuzz
