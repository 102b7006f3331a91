// Received bytes from a tty that marks errored characters (PARMRK): an
// errored byte arrives as 0xFF 0x00 <byte> and a data byte 0xFF as
// 0xFF 0xFF.  The port hands out 0xFF, its error character, for an
// errored byte and the data byte for the rest.  A mark may be split
// between two reads; the unmarker keeps its place in between.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rsport {

constexpr uint8_t ERROR_CHAR = 0xFF;

class Unmarker {
public:
    // Translates n bytes from buf in place; returns how many bytes are
    // left for the reader (never more than n).
    size_t translate(uint8_t *buf, size_t n);
    void clear() { state_ = PLAIN; }

private:
    enum State { PLAIN, AFTER_FF, AFTER_FF_00 };
    State state_ = PLAIN;
};

}  // namespace rsport
