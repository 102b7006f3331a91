// The docmd table of the RS-232 driver, with trigger and serial poll
// emulated by messages to the instrument.
#include <cstdlib>
#include <cstring>

#include "host.h"
#include "ierrno.h"
#include "io.h"
#include "locks.h"
#include "rsport_codes.h"
#include "session.h"

using namespace rsport;

namespace {

// The time left before the command's deadline, at least 1 ms; 0 (no
// limit) when the command has none.
uint32_t left_of(uint32_t deadline) {
    if (deadline == 0) return 0;
    uint32_t left = vorba_time_left(tick(), deadline);
    return left == 0 ? 1 : left;
}

int32_t *words(void *data) { return static_cast<int32_t *>(data); }

// Lock check and Port mutex around one port operation.
template <class Op>
int on_port(Session &s, int32_t flags, uint32_t deadline, bool check_lock, Op op) {
    if (check_lock)
        if (int err = lock_check(s, flags, deadline)) return err;
    Port &p = *s.port_obj;
    if (p.take_port(deadline)) return I_ERR_TIMEOUT;
    int err = op(p);
    p.release_port();
    return err;
}

// The serial poll's reply: a decimal number ended by the line feed (a
// carriage return before it allowed), its low 8 bits the status byte.
// Anything else, such as the start of an earlier reply that was still
// waiting, is no status byte.
bool status_byte_of(const char *reply, uint32_t n, uint8_t *stb) {
    if (n == 0 || reply[n - 1] != '\n') return false;
    char *end = nullptr;
    long v = std::strtol(reply, &end, 10);
    if (end == reply || v < 0) return false;
    if (*end == '\r') ++end;
    if (end != reply + n - 1) return false;
    *stb = static_cast<uint8_t>(v & 0xFF);
    return true;
}

// The bytes read (at most 12, up to the first line feed) are taken from
// the port whether or not they are a status byte; when they are not, the
// poll fails with I_ERR_IO and what follows them stays for the next read.
int read_stb(Session &s, int32_t flags, uint32_t deadline, void *data) {
    return on_port(s, flags, deadline, true, [&](Port &) {
        uint32_t n = 0;
        if (int err = session_write(s, flags & VORBA_FLAG_LOCKWAIT, left_of(deadline), "*STB?\n", 6, &n))
            return err;
        char reply[13] = {};
        int32_t reason = 0;
        if (int err = session_read(s, VORBA_FLAG_TERMCHR | (flags & VORBA_FLAG_LOCKWAIT), left_of(deadline), '\n',
                                   reply, 12, &n, &reason))
            return err;
        reply[n] = '\0';
        return status_byte_of(reply, n, static_cast<uint8_t *>(data)) ? 0 : I_ERR_IO;
    });
}

int serial_ctrl(Session &s, int32_t flags, uint32_t deadline, int32_t *d) {
    int32_t code = d[0];
    bool known = (code >= I_SERIAL_BAUD && code <= I_SERIAL_FLOW_CTRL) ||
                 (code >= I_SERIAL_RESET && code <= I_SERIAL_READ_BUFSZ);
    if (!known) return I_ERR_PARAM;
    return on_port(s, flags, deadline, true, [&](Port &p) { return p.set_param(code, d[1]); });
}

int serial_stat(Session &s, uint32_t deadline, int32_t *d) {
    int32_t code = d[0];
    bool known = (code >= I_SERIAL_BAUD && code <= I_SERIAL_STAT) ||
                 (code >= I_SERIAL_READ_EOI && code <= I_SERIAL_READ_DAV);
    if (!known) return I_ERR_PARAM;
    return on_port(s, 0, deadline, false, [&](Port &p) { return p.get_status(code, d[1]); });
}

}  // namespace

namespace {

enum Served { BOTH, INTF, DEV };

// The codes this driver serves, for which kind of session, and the size
// in bytes of the data block each reads or writes.
struct CommandRecord {
    int32_t code;
    Served by;
    int32_t size;
};

constexpr CommandRecord COMMANDS[] = {
    {VORBA_CMD_CLEAR, BOTH, 0},       {VORBA_CMD_TRIGGER, BOTH, 0},   {VORBA_CMD_XTRIG, INTF, 4},
    {VORBA_CMD_READSTB, DEV, 1},      {VORBA_CMD_INTFTYPE, BOTH, 4},  {VORBA_CMD_SESSTYPE, BOTH, 4},
    {VORBA_CMD_DEVADDR, DEV, 8},      {VORBA_CMD_GETLU, BOTH, 4},     {VORBA_CMD_LOCAL, DEV, 0},
    {VORBA_CMD_REMOTE, DEV, 0},       {VORBA_CMD_GATEWAYTYPE, BOTH, 4}, {VORBA_CMD_VERSION, BOTH, 4},
    {CMD_SERIALCTRL, INTF, 8},        {CMD_SERIALSTAT, INTF, 8},      {CMD_SERIALMCLCTRL, INTF, 8},
    {CMD_SERIALMCLSTAT, INTF, 8},     {CMD_SERIALBREAK, INTF, 0},
};

// 0 when the session serves the code with a block of length bytes at
// data; 8 for a code it does not serve, 5 for a block too short (or
// missing) for the code.
int check_command(int32_t code, bool dev, int32_t length, const void *data) {
    for (const CommandRecord &c : COMMANDS) {
        if (c.code != code) continue;
        if ((c.by == INTF && dev) || (c.by == DEV && !dev)) return I_ERR_NOTSUPP;
        if (c.size > 0 && (length < c.size || !data)) return I_ERR_PARAM;
        return 0;
    }
    return I_ERR_NOTSUPP;
}

int docmd(Session &s, int32_t flags, uint32_t timeout, int32_t code, int32_t length, void *data) {
    uint32_t deadline = vorba_deadline(tick(), timeout);
    bool dev = s.is_device();
    if (int err = check_command(code, dev, length, data)) return err;
    switch (code) {
    case VORBA_CMD_CLEAR:
        return on_port(s, flags, deadline, true, [](Port &p) {
            p.send_break();
            return p.reset();
        });
    case VORBA_CMD_TRIGGER:
        if (dev) return session_write(s, flags & VORBA_FLAG_LOCKWAIT, left_of(deadline), "*TRG\n", 5, nullptr);
        return on_port(s, flags, deadline, true, [](Port &p) { return p.pulse_line(I_SERIAL_DTR); });
    case VORBA_CMD_XTRIG: {
        int32_t sel = words(data)[0];
        int32_t line = (sel == 1 || sel == 1024) ? I_SERIAL_DTR : sel == 512 ? I_SERIAL_RTS : 0;
        if (!line) return I_ERR_PARAM;
        return on_port(s, flags, deadline, true, [&](Port &p) { return p.pulse_line(line); });
    }
    case VORBA_CMD_READSTB:
        return read_stb(s, flags, deadline, data);
    case VORBA_CMD_INTFTYPE: words(data)[0] = VORBA_INTF_RS232; return 0;
    case VORBA_CMD_SESSTYPE: words(data)[0] = dev ? 2 : 1; return 0;
    case VORBA_CMD_DEVADDR:
        words(data)[0] = PRIMARY_DEVICE;
        words(data)[1] = -1;
        return 0;
    case VORBA_CMD_GETLU: words(data)[0] = s.logical_unit; return 0;
    case VORBA_CMD_LOCAL:
    case VORBA_CMD_REMOTE: {
        bool on = code == VORBA_CMD_REMOTE;
        return on_port(s, flags, deadline, true, [&](Port &p) { return p.set_lines(I_SERIAL_DTR, on); });
    }
    case VORBA_CMD_GATEWAYTYPE: words(data)[0] = 0; return 0;
    case VORBA_CMD_VERSION: {
        int16_t v[2] = {13, 7};
        std::memcpy(data, v, sizeof v);
        return 0;
    }
    case CMD_SERIALCTRL: return serial_ctrl(s, flags, deadline, words(data));
    case CMD_SERIALSTAT: return serial_stat(s, deadline, words(data));
    case CMD_SERIALMCLCTRL: {
        int32_t *d = words(data);
        if (!(d[0] & (I_SERIAL_DTR | I_SERIAL_RTS))) return I_ERR_PARAM;
        return on_port(s, flags, deadline, true, [&](Port &p) { return p.set_lines(d[0], d[1] != 0); });
    }
    case CMD_SERIALMCLSTAT: {
        int32_t *d = words(data);
        if (d[0] != I_SERIAL_DTR && d[0] != I_SERIAL_RTS) return I_ERR_PARAM;
        return on_port(s, 0, deadline, false, [&](Port &p) { return p.get_line(d[0], d[1]); });
    }
    case CMD_SERIALBREAK:
        return on_port(s, flags, deadline, true, [](Port &p) {
            p.send_break();
            return 0;
        });
    default: return I_ERR_NOTSUPP;
    }
}

}  // namespace

int rs_docmd(void *session, int32_t flags, uint32_t timeout, int32_t code, int32_t length, int32_t, void *data) {
    return with_session(session, [&](Session &s) { return docmd(s, flags, timeout, code, length, data); });
}
