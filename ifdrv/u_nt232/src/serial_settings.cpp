/*
 * Turns a port settings text into the settings block and keeps the block's flow-control and line
 * bits in step. The text is read twice, independently: first_open_settings takes the framing from
 * it, flow_mode_of_text the flow mode. A flow mode reaches the block only through apply_flow_mode,
 * which finishes with set_line_bits. Nothing is stored or locked here, so callers sharing a block
 * must serialise access themselves.
 */
#include "serial_settings.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rsport_codes.h"

namespace rsport {
namespace {

// Cuts out the next comma-separated field, trims blanks and tabs around it and moves p past the
// comma. At the end of the text it returns an empty string, so a missing field looks the same as
// an empty one.
std::string field(const char *&p) {
    while (*p == ' ' || *p == '\t') ++p;
    std::string f;
    while (*p && *p != ',') f.push_back(*p++);
    while (!f.empty() && (f.back() == ' ' || f.back() == '\t')) f.pop_back();
    if (*p == ',') ++p;
    return f;
}

bool to_uint(const std::string &f, unsigned long &v) {
    if (f.empty()) return false;
    for (char c : f)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    // Nine digits give at most 999999999, which fits a 32-bit unsigned long, so the conversion
    // cannot overflow.
    if (f.size() > 9) return false;
    v = std::strtoul(f.c_str(), nullptr, 10);
    return true;
}

}  // namespace

bool parse_port_settings(const char *text, serial_settings &out) {
    if (!text) return false;
    const char *p = text;
    std::string fb = field(p), fp = field(p), fd = field(p), fs = field(p), ff = field(p);
    if (*p) return false;  // more fields than the form has
    unsigned long baud = 0, data = 0;
    if (!to_uint(fb, baud) || baud == 0) return false;
    if (!to_uint(fd, data) || data < 5 || data > 8) return false;
    if (fp.size() != 1) return false;
    uint8_t parity;
    switch (std::tolower(static_cast<unsigned char>(fp[0]))) {
    case 'n': parity = SP_NONE; break;
    case 'o': parity = SP_ODD; break;
    case 'e': parity = SP_EVEN; break;
    case 'm': parity = SP_MARK; break;
    case 's': parity = SP_SPACE; break;
    default: return false;
    }
    uint8_t stop;
    if (fs == "1")
        stop = SB_ONE;
    else if (fs == "1.5")
        stop = SB_ONE_HALF;
    else if (fs == "2")
        stop = SB_TWO;
    else
        return false;
    if (!ff.empty() && !(ff.size() == 1 && std::strchr("xXpP", ff[0]))) return false;
    // Written only once every field has passed, so first_open_settings can retry with the default
    // text on an untouched block.
    out.baud = static_cast<uint32_t>(baud);
    out.parity = parity;
    out.data_bits = static_cast<uint8_t>(data);
    out.stop_bits = stop;
    return true;
}

serial_settings first_open_settings(const char *text) {
    serial_settings s{};
    s.length = sizeof(serial_settings);
    if (!parse_port_settings(text, s)) parse_port_settings(DEFAULT_PORT_SETTINGS, s);
    s.flags = SS_BINARY | SS_ABORT_ON_ERROR | SS_ERROR_CHAR | SS_DTR_ENABLE | SS_RTS_ENABLE;
    if (s.parity != SP_NONE) s.flags |= SS_PARITY_CHECK;
    s.xon_limit = 256;
    s.xoff_limit = 256;
    s.xon_char = 17;
    s.xoff_char = 19;
    s.error_char = static_cast<char>(0xFF);
    s.eof_char = static_cast<char>(0xFF);
    s.event_char = static_cast<char>(0xFF);
    return s;
}

int32_t flow_mode_of_text(const char *text, int32_t handshake_mode) {
    size_t n = text ? std::strlen(text) : 0;
    if (n == 0) return FLOW_NONE;
    char last = static_cast<char>(std::tolower(static_cast<unsigned char>(text[n - 1])));
    if (last == 'p') return handshake_mode;
    if (last == 'x') return FLOW_XONXOFF;
    return FLOW_NONE;
}

void set_line_bits(serial_settings &s, int32_t ctrl_lines) {
    if ((s.flags & SS_DTR_MASK) != SS_DTR_HANDSHAKE) {
        s.flags &= ~SS_DTR_MASK;
        s.flags |= (ctrl_lines & I_SERIAL_DTR) ? SS_DTR_ENABLE : SS_DTR_DISABLE;
    }
    if ((s.flags & SS_RTS_MASK) != SS_RTS_HANDSHAKE) {
        s.flags &= ~SS_RTS_MASK;
        s.flags |= (ctrl_lines & I_SERIAL_RTS) ? SS_RTS_ENABLE : SS_RTS_DISABLE;
    }
}

void apply_flow_mode(serial_settings &s, int32_t mode, int32_t ctrl_lines) {
    // The DTR and RTS fields are cleared too: set_line_bits leaves a handshake field alone, so an
    // old handshake would otherwise outlive a change of mode. Mode 2 with ctrl_lines 0x3000 sets
    // 0x0004 and 0x2000 here, then 0x0010 in set_line_bits.
    s.flags &= ~(SS_OUT_XONXOFF | SS_IN_XONXOFF | SS_CTS_OUTFLOW | SS_DSR_OUTFLOW | SS_DTR_MASK | SS_RTS_MASK);
    switch (mode) {
    case FLOW_XONXOFF: s.flags |= SS_OUT_XONXOFF | SS_IN_XONXOFF; break;
    case FLOW_RTSCTS: s.flags |= SS_CTS_OUTFLOW | SS_RTS_HANDSHAKE; break;
    case FLOW_DTRDSR: s.flags |= SS_DSR_OUTFLOW | SS_DTR_HANDSHAKE; break;
    default: break;
    }
    set_line_bits(s, ctrl_lines);
}

}  // namespace rsport
