// The ordinals under which the interface driver and the database reader
// bind the library's calls.
#include "vxibus.h"
#include "winhost/loader.h"

namespace {
template <class F>
void (*entry(F f))(void) {
    return reinterpret_cast<void (*)(void)>(f);
}
}  // namespace

extern "C" __attribute__((visibility("default"))) const kdh_ordinal kdh_ordinal_table[] = {
    {11, entry(QbxCloseSession)},
    {27, entry(QbxGetErrorString)},
    {30, entry(QbxGetLockingTimeout)},
    {33, entry(QbxGetSessionData)},
    {36, entry(QbxInitialize)},
    {39, entry(QbxLockSession)},
    {44, entry(QbxOpenSession)},
    {57, entry(QbxSetLockingTimeout)},
    {59, entry(QbxSetSessionData)},
    {73, entry(QbxUnlockSession)},
    {76, entry(QbxVerifyEnvironment)},
    {79, entry(QbxWatchdogTimer)},
    {0, nullptr},
};
