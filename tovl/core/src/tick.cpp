#include "tick.h"

#include <atomic>

#include "vorba.h"
#include "winhost/wintime.h"

namespace tovl::core {
namespace {
std::atomic<uint32_t> offset{0};

// The host layer's tick, the one every driver's deadline is taken on.
uint32_t steady_ms() { return GetTickCount(); }
}  // namespace

uint32_t tick_now() { return steady_ms() + offset.load(); }

void set_tick(uint32_t now) { offset.store(now - steady_ms()); }

Deadline::Deadline(uint32_t timeout_ms) : Deadline(timeout_ms, tick_now()) {}

Deadline::Deadline(uint32_t timeout_ms, uint32_t now) : deadline_(vorba_deadline(now, timeout_ms)) {}

uint32_t Deadline::left() const { return vorba_time_left(tick_now(), deadline_); }

}  // namespace tovl::core
