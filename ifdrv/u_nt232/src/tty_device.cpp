// The device of a port on a tty through termios.
//
// What the host allows: RTS/CTS flow control is the tty's own (CRTSCTS);
// DTR/DSR flow control is emulated: DTR stays on while the port is open
// and the writer sends only while DSR is on (a tty without modem lines
// never holds it).  Receive errors and line
// changes come from the UART's interrupt counters where the tty has them;
// a tty without modem lines (a pseudo-terminal) reports none and accepts
// line and break requests as no-ops.  What a tty does not support is
// learnt at its first refusal and not asked again.  Every wait is on the
// host layer's clock.
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "ierrno.h"
#include "marked_bytes.h"
#include "rsport_codes.h"
#include "serial_device.h"
#include "tty_termios.h"
#include "winhost/clock_wait.h"
#include "winhost/wintime.h"

namespace rsport {
namespace {

speed_t speed_of(uint32_t baud) {
    switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return 0;
    }
}

bool no_lines(int err) { return err == ENOTTY || err == EINVAL || err == EIO; }

// Waits up to ms of the host layer's clock for the events of p (none:
// just the time).
void wait_fd(pollfd *p, uint32_t ms) {
    timespec t = kdh::real_timespec(ms);
    ::ppoll(p, p ? 1 : 0, &t, nullptr);
}

}  // namespace

void termios_of_settings(const serial_settings &s, speed_t speed, termios &t) {
    // Raw: no input or output processing, no echo, no signals.
    t.c_iflag = 0;
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cflag = CREAD | CLOCAL;
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= sizes[std::clamp<int>(s.data_bits, 5, 8) - 5];
    switch (s.parity) {
    case SP_ODD: t.c_cflag |= PARENB | PARODD; break;
    case SP_EVEN: t.c_cflag |= PARENB; break;
    case SP_MARK: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case SP_SPACE: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if (s.stop_bits != SB_ONE) t.c_cflag |= CSTOPB;  // 1.5 is sent as 2
    // A break is counted, not received as a 0x00 byte; errored bytes are
    // marked (never dropped), so that the reader hands out the error
    // character.
    t.c_iflag |= IGNBRK;
    if (s.parity != SP_NONE && (s.flags & SS_PARITY_CHECK)) t.c_iflag |= INPCK | PARMRK;
    if (s.flags & SS_CTS_OUTFLOW) t.c_cflag |= CRTSCTS;
    if (s.flags & SS_OUT_XONXOFF) t.c_iflag |= IXON;
    if (s.flags & SS_IN_XONXOFF) t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = static_cast<cc_t>(s.xon_char);
    t.c_cc[VSTOP] = static_cast<cc_t>(s.xoff_char);
    t.c_cc[VMIN] = 0;  // a read returns at once with what has arrived
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
}

namespace {

class TtyDevice final : public SerialDevice {
public:
    explicit TtyDevice(int fd) : fd_(fd) {}
    ~TtyDevice() override { ::close(fd_); }

    int32_t handle() const override { return fd_; }

    bool apply(const serial_settings &s) override {
        speed_t sp = speed_of(s.baud);
        if (sp == 0 || s.data_bits < 5 || s.data_bits > 8 || s.parity > SP_SPACE || s.stop_bits > SB_TWO)
            return false;
        // Only the control characters of the tty's own state stay.
        termios t{};
        if (::tcgetattr(fd_, &t) != 0) return false;
        termios_of_settings(s, sp, t);
        if (::tcsetattr(fd_, TCSANOW, &t) != 0) return false;
        marked_ = (t.c_iflag & PARMRK) != 0;
        uint32_t dtr = s.flags & SS_DTR_MASK, rts = s.flags & SS_RTS_MASK;
        if (dtr != SS_DTR_HANDSHAKE) set_lines(I_SERIAL_DTR, dtr == SS_DTR_ENABLE);
        else set_lines(I_SERIAL_DTR, true);
        if (rts != SS_RTS_HANDSHAKE) set_lines(I_SERIAL_RTS, rts == SS_RTS_ENABLE);
        return true;
    }

    bool read(uint8_t *buf, size_t max, size_t &got) override {
        got = 0;
        ssize_t n = ::read(fd_, buf, max);
        if (n > 0) {
            got = marked_ ? unmarker_.translate(buf, static_cast<size_t>(n)) : static_cast<size_t>(n);
            return true;
        }
        if (n == 0) return !hung_up();  // end of file: nothing yet, or the far end is gone
        return errno == EAGAIN || errno == EINTR;
    }

    // The marking is the tty's, whichever process set it.
    void settings_changed() override {
        termios t{};
        if (::tcgetattr(fd_, &t) == 0) marked_ = (t.c_iflag & PARMRK) != 0;
    }

    int write(const uint8_t *buf, size_t n, uint32_t timeout_ms, bool dsr_hold, size_t &sent) override {
        uint32_t end = GetTickCount() + timeout_ms;
        sent = 0;
        bool full = false;
        while (sent < n) {
            uint32_t wait_ms = 20;
            if (timeout_ms != UINT32_MAX) {
                int32_t left = static_cast<int32_t>(end - GetTickCount());
                if (left <= 0) return I_ERR_TIMEOUT;
                wait_ms = std::min<uint32_t>(static_cast<uint32_t>(left), 20);
            }
            if (dsr_hold && (modem_bits() & TIOCM_DSR) == 0 && has_lines_) {
                wait_fd(nullptr, wait_ms);
                continue;
            }
            if (full) {  // the last write filled the tty: wait for room first
                pollfd p{fd_, POLLOUT, 0};
                wait_fd(&p, wait_ms);
            }
            ssize_t k = ::write(fd_, buf + sent, n - sent);
            full = k < 0 || static_cast<size_t>(k) < n - sent;
            if (k > 0) sent += static_cast<size_t>(k);
            else if (k < 0 && errno != EAGAIN && errno != EINTR) return I_ERR_IO;
        }
        return 0;
    }

    size_t in_queue() override {
        int n = 0;
        return ::ioctl(fd_, FIONREAD, &n) == 0 && n > 0 ? static_cast<size_t>(n) : 0;
    }

    void purge() override {
        ::tcflush(fd_, TCIOFLUSH);
        unmarker_.clear();
    }

    bool set_lines(int32_t mask, bool on) override {
        if (!has_lines_) return true;
        int bits = 0;
        if (mask & I_SERIAL_DTR) bits |= TIOCM_DTR;
        if (mask & I_SERIAL_RTS) bits |= TIOCM_RTS;
        if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) == 0) return true;
        if (!no_lines(errno)) return false;
        has_lines_ = false;
        return true;
    }

    void release() override { ::flock(fd_, LOCK_UN); }

    void set_break(bool on) override { ::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK); }

    uint32_t modem() override {
        int bits = modem_bits();
        uint32_t m = 0;
        if (bits & TIOCM_CD) m |= MSL_DCD;
        if (bits & TIOCM_DSR) m |= MSL_DSR;
        if (bits & TIOCM_CTS) m |= MSL_CTS;
        if (bits & TIOCM_RI) m |= MSL_RI;
        return m;
    }

    DeviceCounters counters() override {
        serial_icounter_struct ic{};
        DeviceCounters c;
        if (!has_counters_) return c;
        if (::ioctl(fd_, TIOCGICOUNT, &ic) != 0) {
            if (no_lines(errno)) has_counters_ = false;
            return c;
        }
        c.cts = static_cast<uint32_t>(ic.cts);
        c.dsr = static_cast<uint32_t>(ic.dsr);
        c.rng = static_cast<uint32_t>(ic.rng);
        c.dcd = static_cast<uint32_t>(ic.dcd);
        c.brk = static_cast<uint32_t>(ic.brk);
        c.frame = static_cast<uint32_t>(ic.frame);
        c.parity = static_cast<uint32_t>(ic.parity);
        c.overrun = static_cast<uint32_t>(ic.overrun + ic.buf_overrun);
        return c;
    }

    // Line changes are not pollable on a tty, so a wait is at most 20 ms
    // and the caller compares the counters again.
    bool wait(uint32_t ms, const DeviceCounters &, bool want_data) override {
        pollfd p{fd_, static_cast<short>(want_data ? POLLIN : 0), 0};
        wait_fd(&p, std::min<uint32_t>(ms, 20));
        return !(p.revents & (POLLHUP | POLLERR | POLLNVAL));
    }

private:
    // The modem status bits; 0 on a tty without modem lines.
    int modem_bits() {
        int bits = 0;
        if (!has_lines_) return 0;
        if (::ioctl(fd_, TIOCMGET, &bits) == 0) return bits;
        if (no_lines(errno)) has_lines_ = false;
        return 0;
    }

    bool hung_up() {
        pollfd p{fd_, 0, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
    }

    int fd_;
    Unmarker unmarker_;
    bool marked_ = false;        // PARMRK: errored bytes arrive marked
    bool has_lines_ = true;      // modem-line ioctls work
    bool has_counters_ = true;   // TIOCGICOUNT works
};

}  // namespace

int open_tty_device(const std::string &path, bool first, std::unique_ptr<SerialDevice> &out) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM) return I_ERR_NOPERM;
        return errno == EBUSY ? I_ERR_BUSY : I_ERR_NOINTF;
    }
    if (!::isatty(fd)) {
        ::close(fd);
        return I_ERR_NOINTF;
    }
    // The first opener holds the tty for the driver's processes, which
    // open it after it without the lock; another program that keeps to
    // the same lock can take no bytes meanwhile, nor this one from it.
    if (first && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        ::close(fd);
        return e == EWOULDBLOCK ? I_ERR_BUSY : I_ERR_NOINTF;
    }
    out = std::make_unique<TtyDevice>(fd);
    return 0;
}

}  // namespace rsport
