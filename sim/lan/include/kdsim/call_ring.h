// The call log of the simulated LAN servers: the latest kLoggedCalls calls
// in the order they came, the oldest dropped first, so a server that runs
// for days keeps a bounded log.  Not locked: the server holds its own
// mutex around every use.
#pragma once

#include <cstddef>
#include <vector>

namespace kdsim {

constexpr size_t kLoggedCalls = 4096;

// The longest device name a link may be made on (the VISA resource
// string's limit); a longer one is refused with the parameter error and
// not kept.
constexpr size_t kMaxDeviceName = 256;

template <class T>
class CallRing {
public:
    void push(T c) {
        if (calls_.size() < kLoggedCalls) {
            calls_.push_back(std::move(c));
        } else {
            calls_[next_] = std::move(c);
            next_ = (next_ + 1) % kLoggedCalls;
        }
    }
    // Oldest first.
    std::vector<T> in_order() const {
        std::vector<T> out;
        out.reserve(calls_.size());
        for (size_t i = 0; i < calls_.size(); ++i) out.push_back(calls_[(next_ + i) % calls_.size()]);
        return out;
    }
    void clear() {
        calls_.clear();
        next_ = 0;
    }

private:
    std::vector<T> calls_;
    size_t next_ = 0;  // the oldest once the ring is full
};

}  // namespace kdsim
