// The lock-abiding bracket of one operation: admitted unless another
// session's lock refuses it, and left on every return.
#pragma once

#include "kdvisa/session.h"

namespace vclass {

class LockOper {
  public:
    explicit LockOper(Session &session) : s(session), admitted(session.enterLockOper() == VI_SUCCESS) {}
    ~LockOper() {
        if (admitted) s.exitLockOper();
    }
    LockOper(const LockOper &) = delete;
    LockOper &operator=(const LockOper &) = delete;
    explicit operator bool() const { return admitted; }

  private:
    Session &s;
    bool admitted;
};

}  // namespace vclass
