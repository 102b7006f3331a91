/*
 * Runs a simulated instrument on its own thread, over either a pseudo-terminal master or a
 * SerialLine. The thread reads bytes, logs them raw, feeds them to the message engine and writes
 * back what it returns. A set line_ selects the simulated line; otherwise the descriptors are
 * used. The destructor stops and joins the thread before releasing what it uses.
 */
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "kdsim/serial_instrument.h"

namespace kdsim {

std::unique_ptr<SerialInstrument> SerialInstrument::on_pty() {
    std::unique_ptr<SerialInstrument> s(new SerialInstrument());
    s->master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // On an early return the destructor cleans up: descriptors still at -1 are skipped and no
    // thread is joined.
    if (s->master_ < 0 || ::grantpt(s->master_) != 0 || ::unlockpt(s->master_) != 0) return nullptr;
    const char *name = ::ptsname(s->master_);
    if (!name) return nullptr;
    s->slave_path_ = name;
    // Holding one slave descriptor keeps the master readable while no port
    // has the slave open; this side never reads it.
    s->slave_keep_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s->slave_keep_ < 0) return nullptr;
    termios t{};
    if (::tcgetattr(s->slave_keep_, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(s->slave_keep_, TCSANOW, &t);
    }
    // The pipe must exist before the thread starts, since read_some polls its read end.
    if (::pipe2(s->stop_pipe_, O_CLOEXEC) != 0) return nullptr;
    s->thread_ = std::thread([p = s.get()] { p->run(); });
    return s;
}

std::unique_ptr<SerialInstrument> SerialInstrument::on_line(std::shared_ptr<SerialLine> line) {
    std::unique_ptr<SerialInstrument> s(new SerialInstrument());
    s->line_ = std::move(line);
    s->thread_ = std::thread([p = s.get()] { p->run(); });
    return s;
}

SerialInstrument::~SerialInstrument() {
    // The flag has to be set before either wake-up, or the thread could wake, find it clear and
    // wait again without limit.
    stop_ = true;
    if (line_) line_->inst_wake();
    if (stop_pipe_[1] >= 0) (void)!::write(stop_pipe_[1], "", 1);
    if (thread_.joinable()) thread_.join();
    for (int fd : stop_pipe_)
        if (fd >= 0) ::close(fd);
    if (slave_keep_ >= 0) ::close(slave_keep_);
    if (master_ >= 0) ::close(master_);
}

std::vector<uint8_t> SerialInstrument::received() {
    std::lock_guard<std::mutex> g(raw_m_);
    return raw_;
}

void SerialInstrument::send_raw(const std::string &bytes) { write_all(bytes); }

// Waits for bytes or for the destructor's stop, without a time limit.
size_t SerialInstrument::read_some(uint8_t *buf, size_t max) {
    if (line_) return line_->inst_read(buf, max, UINT32_MAX, &stop_);
    pollfd p[2] = {{master_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    // The stop byte is left unread in the pipe; returning 0 sends run back to its check of stop_.
    if (::poll(p, 2, -1) <= 0 || !(p[0].revents & POLLIN)) return 0;
    ssize_t n = ::read(master_, buf, max);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// The mutex keeps an engine reply and a send_raw from another thread from mixing their bytes.
void SerialInstrument::write_all(const std::string &s) {
    std::lock_guard<std::mutex> g(write_m_);
    if (line_) {
        line_->inst_write(s);
        return;
    }
    size_t done = 0;
    // A write may accept only part of the data, so the loop resumes at the first unsent byte.
    while (done < s.size()) {
        ssize_t n = ::write(master_, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void SerialInstrument::run() {
    uint8_t buf[4096];
    while (!stop_) {
        size_t n = read_some(buf, sizeof buf);
        if (n == 0) continue;
        {
            std::lock_guard<std::mutex> g(raw_m_);
            raw_.insert(raw_.end(), buf, buf + n);
        }
        std::string reply = engine_.feed(buf, n);
        if (!reply.empty()) write_all(reply);
    }
}

}  // namespace kdsim
