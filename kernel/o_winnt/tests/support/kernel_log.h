// For the kernel drivers' tests in process: the kernel log file's lines
// and a fence behind the DPCs queued so far.
#pragma once

#include <string>
#include <vector>

namespace kerneltest {

// The texts of source's lines in C:\WINDOWS\SYSTEM32\LOGFILES\KERNEL.TXT,
// in order.
std::vector<std::string> kernel_lines(const std::string &source);

// Waits (at most 10 s) until the DPCs queued so far have run: true when
// they did.
bool run_queued_dpcs();

}  // namespace kerneltest
