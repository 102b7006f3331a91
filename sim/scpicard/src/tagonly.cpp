// A test library whose export 1 begins with "SCPI" but not "SCPI0000".
#include "winhost/loader.h"

namespace {
const char tag[] = "SCPI1234 not a driver of this run time";
int header_fn(int, void *, ...) { return 1; }  // knows no request
}  // namespace

extern "C" __attribute__((visibility("default"))) const kdh_ordinal kdh_ordinal_table[] = {
    {1, reinterpret_cast<void (*)(void)>(const_cast<char *>(tag))},
    {2, kdh_ordinal_entry(header_fn)},
    {0, nullptr},
};
