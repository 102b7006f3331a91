#include "marked_bytes.h"

namespace rsport {

size_t Unmarker::translate(uint8_t *buf, size_t n) {
    size_t out = 0;
    for (size_t k = 0; k < n; ++k) {
        uint8_t b = buf[k];
        switch (state_) {
        case PLAIN:
            if (b == 0xFF) state_ = AFTER_FF;
            else buf[out++] = b;
            break;
        case AFTER_FF:
            if (b == 0x00) {
                state_ = AFTER_FF_00;
                break;
            }
            buf[out++] = 0xFF;  // 0xFF 0xFF: a data byte 0xFF
            if (b != 0xFF) buf[out++] = b;  // not a mark: both bytes are data
            state_ = PLAIN;
            break;
        case AFTER_FF_00:
            buf[out++] = ERROR_CHAR;  // the errored byte itself is dropped
            state_ = PLAIN;
            break;
        }
    }
    return out;
}

}  // namespace rsport
