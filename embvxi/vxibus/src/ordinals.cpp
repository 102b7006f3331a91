// The ordinals under which the interface driver and the database reader
// bind the library's calls.
#include "vxibus.h"
#include "winhost/loader.h"

extern "C" __attribute__((visibility("default"))) const kdh_ordinal kdh_ordinal_table[] = {
    {11, kdh_ordinal_entry(QbxCloseSession)},
    {27, kdh_ordinal_entry(QbxGetErrorString)},
    {30, kdh_ordinal_entry(QbxGetLockingTimeout)},
    {33, kdh_ordinal_entry(QbxGetSessionData)},
    {36, kdh_ordinal_entry(QbxInitialize)},
    {39, kdh_ordinal_entry(QbxLockSession)},
    {44, kdh_ordinal_entry(QbxOpenSession)},
    {57, kdh_ordinal_entry(QbxSetLockingTimeout)},
    {59, kdh_ordinal_entry(QbxSetSessionData)},
    {73, kdh_ordinal_entry(QbxUnlockSession)},
    {76, kdh_ordinal_entry(QbxVerifyEnvironment)},
    {79, kdh_ordinal_entry(QbxWatchdogTimer)},
    {0, nullptr},
};
