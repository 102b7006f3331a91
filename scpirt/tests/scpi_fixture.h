// An open instrument of the test driver with its program messages run
// through qarto_exe.
#pragma once

#include <string>
#include <vector>

#include "vxi_fixture.h"

namespace qartotest {

class Scpi : public Vxi {
protected:
    void SetUp() override {
        Vxi::SetUp();
        driver() = TestDriver{};
        id = os_open("vxi,24", test_header_fn);
        ASSERT_GT(id, 0);
        context = instr_misc(id);
        ASSERT_NE(context, nullptr);
    }
    void TearDown() override {
        os_close(id);
        Vxi::TearDown();
    }

    // The reply to one program message.
    std::string exe(const std::string &message) {
        static char reply[16384];
        qarto_exe(id, message.data(), static_cast<int>(message.size()), reply, sizeof reply);
        return reply;
    }

    // The error queue, oldest first, emptied.
    std::vector<int> errors() {
        std::vector<int> out;
        for (int n = 0; status_queue_read(context->status, &n) == 0 && n != 0;) out.push_back(n);
        return out;
    }

    int esr() {
        uint16_t v = 0;
        status_event_read(context->status, 1, &v);
        return v;
    }

    int id = 0;
    qarto_exec_context *context = nullptr;
};

}  // namespace qartotest
