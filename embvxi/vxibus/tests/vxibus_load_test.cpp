// The library as its users load it: by name and by ordinal, and refused
// where the bus driver is missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "bus_root.h"
#include "kdvisa/oslayer.h"
#include "vxibus.h"
#include "winhost/dialogs.h"

namespace {

// Programs may link to this library by number, so each position in the list is part of its
// interface. A new name put in the middle would shift all later ordinals, which is why the last
// two names stand outside the alphabetical order.
TEST(VxibusLoad, OrdinalsGiveTheNamedCalls) {
    kdio::test::lay_out_bus_root();
    HMODULE m = LoadLibraryA("vxibus32.dll");
    ASSERT_NE(m, nullptr) << GetLastError();
    // Ordinal n names the nth call of this list.
    const char *const names[] = {
        "BasicCopyQbxToVME", "BasicCopyVMEToQbx", "BasicCopyVMEToVME", "BasicPopQbxToVME", "BasicPopVMEToQbx",
        "BasicPopVMEToVME", "BasicPushQbxToVME", "BasicPushVMEToQbx", "BasicPushVMEToVME", "QbxAssertInterrupt",
        "QbxCloseSession", "QbxCmdReceiveWSBuffer", "QbxCmdSendWSBuffer", "QbxCmdSendWSCommand", "QbxCopyData",
        "QbxDeassertInterrupt", "QbxGetBusAttributes", "QbxGetBusInterrupts", "QbxGetBusLines", "QbxGetBusMODID",
        "QbxGetBusTriggers", "QbxGetQbxInterrupt", "QbxGetQbxLines", "QbxGetQbxMODID", "QbxGetQbxTriggerMapping",
        "QbxGetQbxTriggers", "QbxGetErrorString", "QbxGetEventEnableMask", "QbxGetEventHandler",
        "QbxGetLockingTimeout", "QbxGetMappingAttributes", "QbxGetMiscAttributes", "QbxGetSessionData",
        "QbxGetSlaveMapping", "QbxGetULA", "QbxInitialize", "QbxInputByte", "QbxInputWord", "QbxLockSession",
        "QbxMapBusMemory", "QbxMapBusMemoryExt", "QbxMapQbxTriggers", "QbxMapSharedMemory", "QbxOpenSession",
        "QbxOutputByte", "QbxOutputWord", "QbxPopData", "QbxPulseQbxLines", "QbxPulseQbxTriggers", "QbxPushData",
        "QbxSetBusAttributes", "QbxSetQbxLines", "QbxSetQbxMODID", "QbxSetQbxTriggers", "QbxSetEventEnableMask",
        "QbxSetEventHandler", "QbxSetLockingTimeout", "QbxSetMiscAttributes", "QbxSetSessionData",
        "QbxSetSlaveMapping", "QbxSetULA", "QbxSrvEnableWSCommand", "QbxSrvReceiveWSCommand",
        "QbxSrvSendProtocolEvent", "QbxSrvSendWSProtocolError", "QbxSrvSendWSResponse", "QbxSwap16", "QbxSwap32",
        "QbxSwap48", "QbxSwap64", "QbxSwap80", "QbxSwapBuffer", "QbxUnlockSession", "QbxUnmapBusMemory",
        "QbxUnmapSharedMemory", "QbxVerifyEnvironment", "QbxValidateBusMapping", "QbxWaitForEvent",
        "QbxWatchdogTimer", "QbxMapQbxMemory", "QbxUnmapQbxMemory"};
    // A name added or dropped by mistake stops the build here, before the shifted ordinals could
    // confuse the comparison.
    static_assert(std::size(names) == 81);
    for (unsigned i = 0; i < std::size(names); ++i) {
        FARPROC byName = GetProcAddress(m, names[i]);
        ASSERT_NE(byName, nullptr) << names[i];
        // Ordinals start at 1 and the array at 0: names[0] is ordinal 1 and names[80] is ordinal
        // 81. Equal addresses show that both ways lead to the same function.
        EXPECT_EQ(GetProcAddress(m, KDH_ORDINAL(i + 1)), byName) << i + 1;
    }
    // One past the end must give nothing, so an export added without a place in the list is
    // noticed.
    EXPECT_EQ(GetProcAddress(m, KDH_ORDINAL(82)), nullptr);
    EXPECT_TRUE(FreeLibrary(m));
}

TEST(VxibusLoad, TheEnvironmentNamesKind8WithoutASession) {
    kdio::test::lay_out_bus_root();
    HMODULE m = LoadLibraryA("vxibus32.dll");
    ASSERT_NE(m, nullptr) << GetLastError();
    // The function is fetched from the loaded module and called through a pointer, as a program
    // that loads the library at run time would do.
    auto verify = reinterpret_cast<QBX_STATUS (*)(void *)>(GetProcAddress(m, "QbxVerifyEnvironment"));
    ASSERT_NE(verify, nullptr);
    unsigned char env[304] = {};
    EXPECT_EQ(verify(env), QBX_SUCCESS);
    // The first byte of the environment is the controller's kind. The buffer was zeroed, so the 8
    // was written by the call.
    EXPECT_EQ(env[0], 8);
    EXPECT_EQ(verify(nullptr), QBX_INV_PTR);
    // No message box was recorded, so a normal load is silent.
    EXPECT_EQ(kdh_last_message_box(nullptr, 0, nullptr, 0, nullptr), 0u);
    EXPECT_TRUE(FreeLibrary(m));
}

TEST(VxibusLoad, WithoutTheBusDriverTheLoadIsRefusedAndItsMessagesRecorded) {
    kdio::test::lay_out_bus_root(false);
    EXPECT_EQ(LoadLibraryA("vxibus32.dll"), nullptr);
    // The error code is read directly after the failed load, because later system calls may
    // replace it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    char caption[32], text[96];
    UINT style = 0;
    // Two boxes were shown, and the texts returned are those of the last one. The first can no
    // longer be read here and is looked up in the event log below.
    EXPECT_EQ(kdh_last_message_box(caption, sizeof caption, text, sizeof text, &style), 2u);
    EXPECT_STREQ(caption, "vxibus32");
    EXPECT_STREQ(text, "vxibus32: DLL initialization error code 39");
    EXPECT_EQ(style, MB_SYSTEMMODAL);
    // The first box, the device's, went to the event log too.
    char path[4096];
    ASSERT_GT(kdh_event_log_path(path, sizeof path), 0u);
    FILE *f = std::fopen(path, "r");
    ASSERT_NE(f, nullptr);
    std::string log;
    char line[512];
    while (std::fgets(line, sizeof line, f)) log += line;
    std::fclose(f);
    EXPECT_NE(log.find("vmebus32: Could not open driver: \\\\.\\BUSWARD"), std::string::npos) << log;
}

}  // namespace

namespace {

// The VISA engine's probe of the controller's hardware type loads the
// library by name and unloads it at once.
HardwareType probe_hardware_type() {
    // The value starts as uninitialized, so the HW_UNKNOWN of the last test is a real answer of
    // the probe and not a variable left untouched.
    HardwareType t = HW_UNINITIALIZED;
    // The probe must succeed in both cases. A machine without the controller is a valid finding,
    // told apart by the type and not by the status.
    EXPECT_EQ(GetHardwareType::getHardwareType(&t), VI_SUCCESS);
    GetHardwareType::release();
    return t;
}

TEST(VxibusLoad, TheVisaEngineFindsTheEmbeddedController) {
    kdio::test::lay_out_bus_root();
    EXPECT_EQ(probe_hardware_type(), HW_QBX7);
}

TEST(VxibusLoad, WithoutTheBusDriverTheVisaEngineFindsNone) {
    kdio::test::lay_out_bus_root(false);
    EXPECT_EQ(probe_hardware_type(), HW_UNKNOWN);
    // The failed load inside the probe recorded the same two boxes as the direct load above, and
    // the probe still returned.
    EXPECT_EQ(kdh_last_message_box(nullptr, 0, nullptr, 0, nullptr), 2u);  // recorded, nobody waited
}

}  // namespace
