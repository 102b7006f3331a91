// The port settings text of WIN.INI [ports] ("9600,n,8,1[,x|p]"): any text.
// A text that parses gives settings in range that print back to a text
// parsing to the same; one that does not leaves the block untouched.
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "serial_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace rsport;
    const std::string text(reinterpret_cast<const char *>(data), size);
    const char *t = text.c_str();  // up to the first zero, as WIN.INI gives it

    serial_settings s;
    std::memset(&s, 0xa5, sizeof s);
    serial_settings before = s;
    if (!parse_port_settings(t, s)) {
        FUZZ_CHECK(std::memcmp(&s, &before, sizeof s) == 0, "a refused text changed the block");
    } else {
        FUZZ_CHECK(s.baud > 0 && s.baud <= 999999999u, "baud %u", s.baud);
        FUZZ_CHECK(s.data_bits >= 5 && s.data_bits <= 8, "data bits %u", s.data_bits);
        FUZZ_CHECK(s.parity <= SP_SPACE && s.stop_bits <= SB_TWO, "parity %u stop %u", s.parity, s.stop_bits);
        static const char *const kStops[] = {"1", "1.5", "2"};
        std::string again = std::to_string(s.baud) + "," + "noems"[s.parity] + "," + std::to_string(s.data_bits) +
                            "," + kStops[s.stop_bits];
        serial_settings r;
        std::memset(&r, 0xa5, sizeof r);
        FUZZ_CHECK(parse_port_settings(again.c_str(), r), "'%s' printed back as '%s' does not parse", t, again.c_str());
        FUZZ_CHECK(r.baud == s.baud && r.parity == s.parity && r.data_bits == s.data_bits && r.stop_bits == s.stop_bits,
                   "'%s' and '%s' differ", t, again.c_str());
    }
    const serial_settings f = first_open_settings(t);
    FUZZ_CHECK(f.length == sizeof f && f.baud > 0 && f.data_bits >= 5 && f.data_bits <= 8, "first-open settings");
    const int32_t mode = flow_mode_of_text(t, FLOW_RTSCTS);
    FUZZ_CHECK(mode == FLOW_NONE || mode == FLOW_XONXOFF || mode == FLOW_RTSCTS, "flow mode %d", mode);
    return 0;
}
