// The OS layer's set-up: what the shell gives it and pil_os_init.
#include <atomic>
#include <cstring>

#include "ierrno.h"
#include "os_internal.h"

namespace pil_os {
namespace {

std::atomic<PKMUTEX> mutex{nullptr};
std::atomic<PDEVICE_OBJECT> device{nullptr};
std::atomic<unsigned> mask{0x7};
pil_os_step cards_step = nullptr;
pil_os_step devices_step = nullptr;
std::atomic<short> ready{0};

// pil_generr's lines (level, text, "\n") go through the log stream.
void generr_line(int level, const char *text) {
    char line[257];
    std::strncpy(line, text, sizeof line - 1);
    line[sizeof line - 1] = '\0';
    size_t n = std::strlen(line);
    if (n > 0 && line[n - 1] == '\n') line[n - 1] = '\0';
    pil_log << char(level) << line << '\n';
}

}  // namespace

unsigned level_mask() { return mask.load(); }
unsigned set_level_mask(unsigned m) { return mask.exchange(m); }
PKMUTEX driver_mutex() { return mutex.load(); }
PDEVICE_OBJECT log_device() { return device.load(); }

}  // namespace pil_os

void pil_os_set_steps(pil_os_step cards, pil_os_step devices) {
    pil_os::cards_step = cards;
    pil_os::devices_step = devices;
}

void pil_set_driver_mutex(PKMUTEX m) { pil_os::mutex.store(m); }
void pil_set_log_device(PDEVICE_OBJECT d) { pil_os::device.store(d); }

void pil_os_init() {
    using namespace pil_os;
    if (ready.load()) return;
    // The log stream is a static object of the driver; its lines need only
    // the log device's DPC.
    init_log_ring();
    pil_set_log_sink(generr_line);
    if (cards_step) cards_step();
    init_timers();
    if (devices_step) devices_step();
    ready.store(1);
}

short pil_os_ready() { return pil_os::ready.load(); }
