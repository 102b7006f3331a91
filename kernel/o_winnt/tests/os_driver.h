// A small kernel driver over the OS layer, loaded by its entry function:
// two devices "owtest0" and "owtest1" whose device-control requests run
// under the driver mutex, and the log device.  And the fixture that loads
// it, with readers of the event log and the kernel log file.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nthost/host.h"
#include "o_winnt/pil_os.h"

namespace owtest {

// Requests (METHOD_BUFFERED; the output is int32 words).
constexpr ULONG code(ULONG n) { return CTL_CODE(FILE_DEVICE_UNKNOWN, 0x900 + n, METHOD_BUFFERED, FILE_ANY_ACCESS); }
// in: ms.  Repeats pil_long_delay(ms) until it answers non-zero (at most
// 10000 turns); out: {answer, marks seen}.  Sets delaying first.
const ULONG kDelayLoop = code(0);
// Counts one mark.
const ULONG kMark = code(1);
// With interrupts masked, pil_sleep(&key); out: {answer, level after}.
// Sets sleeping first.
const ULONG kSleep = code(2);
// pil_wakeup(&key).
const ULONG kWake = code(3);

extern KEVENT delaying, sleeping;
extern int key;

NTSTATUS entry(PDRIVER_OBJECT driver, PUNICODE_STRING path);

// Waits at most 10 s for an event.
bool wait_for(KEVENT &event);

// The strings of this driver's event-log lines, in order.
std::vector<std::string> events();
// The texts of a driver's lines in KERNEL.TXT, in order.
std::vector<std::string> kernel_lines(const std::string &source = "owtest");
// Waits until the DPCs queued so far have run.
void run_dpcs();

class Driver : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    kh_file *a = nullptr;
    kh_file *b = nullptr;
};

}  // namespace owtest
