// Byte order and the library log.
#include <algorithm>

#include "errors.h"
#include "log.h"

using namespace tovl::core;

// Reverses the bytes of each item of a buffer in place, so 12 34 at width 2 becomes 34 12, and
// passes text to the library log.
extern "C" int iorderswap(void *buf, uint32_t length, int width) {
    if ((width != 2 && width != 4 && width != 8) || length % width != 0 || (length && !buf))
        return finish(0, I_ERR_PARAM);
    auto *p = static_cast<unsigned char *>(buf);
    for (uint32_t i = 0; i < length; i += width) std::reverse(p + i, p + i + width);
    return 0;
}

extern "C" int ilogline(const char *text) {
    if (!text) return finish(0, I_ERR_PARAM);
    log_line(text);
    return 0;
}

extern "C" int tovl_put_log(const char *text) {
    log_line(text);
    return 0;
}
