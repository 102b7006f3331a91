// The command-module binding: the list file `_gpibvxi.ini` that names the
// library of a GPIB-VXI command module by its "*IDN?" reply, and the
// table of that library's entries bound by name.  Shared by the GPIB-VXI
// INSTR and MEMACC resources and by the automatic configuration's scan
// behind a module.
//
// Threads and locks: call under the VISA lock, as every resource-class
// operation runs; the visa32 calls made here (the module's session, lock
// and query) leave it completely and take it again.  The entries of a
// bound table are the library's own (kdgpvx.h documents this system's):
// call them with the VISA lock left (vclass::unlocked), since they call
// visa32 themselves.
#pragma once

#include "visa.h"

// The entries of a command-module library, bound by name.
struct CmdModDriver {
    ViStatus (*revision)(ViUInt32 *a, ViUInt32 *b) = nullptr;
    ViStatus (*open)(char *intfName, ViUInt16 primary, ViUInt16 secondary, ViSession *session) = nullptr;
    ViStatus (*close)(ViSession session) = nullptr;
    ViStatus (*numDevs)(ViSession session, ViInt16 *count) = nullptr;
    ViStatus (*getDevs)(ViSession session, ViUInt32 map[8]) = nullptr;
    ViStatus (*getDevInfo)(ViSession session, ViUInt16 la, ViUInt16 *manfId, ViUInt16 *model, ViUInt16 *devClass,
                           ViUInt16 *space, ViUInt32 *base, ViUInt32 *size, ViInt16 *slot, ViInt16 *mainframeLa,
                           ViInt16 *cmdrLa, ViInt16 *immediateServ, ViInt16 *gpibPrimary,
                           ViInt16 *gpibSecondary) = nullptr;
    ViStatus (*assertTrigger)(ViSession session, ViInt16 trigId, ViUInt16 protocol) = nullptr;
    ViStatus (*out)(ViSession session, ViUInt16 space, ViUInt16 width, ViUInt32 offset, ViUInt32 value) = nullptr;
    ViStatus (*in)(ViSession session, ViUInt16 space, ViUInt16 width, ViUInt32 offset, void *value) = nullptr;
    ViStatus (*moveIn)(ViSession session, ViUInt16 space, ViUInt16 width, ViUInt32 count, ViBoolean increment,
                       ViUInt32 offset, void *buffer) = nullptr;
    ViStatus (*moveOut)(ViSession session, ViUInt16 space, ViUInt16 width, ViUInt32 count, ViBoolean increment,
                        ViUInt32 offset, void *buffer) = nullptr;
    ViStatus (*mapAddress)(ViSession session, ViUInt16 space, ViUInt32 offset, ViUInt32 size,
                           ViUInt32 *address) = nullptr;
    ViStatus (*unmapAddress)(ViSession session, ViUInt32 address) = nullptr;
    void (*poke)(ViSession session, ViUInt16 width, ViUInt32 address, ViUInt32 value) = nullptr;
    void (*peek)(ViSession session, ViUInt16 width, ViUInt32 address, void *value) = nullptr;
    ViStatus (*memAlloc)(ViSession session, ViUInt32 size, ViUInt32 *offset) = nullptr;
    ViStatus (*memFree)(ViSession session, ViUInt32 offset) = nullptr;
    ViStatus (*moveVXI)(ViSession session, ViUInt16 srcSpace, ViUInt16 srcWidth, ViBusAddress srcOffset,
                        ViBoolean srcIncrement, ViUInt32 count, ViUInt16 dstSpace, ViUInt16 dstWidth,
                        ViBusAddress dstOffset, ViBoolean dstIncrement) = nullptr;
    // Set once every entry asked for is bound.
    ViUInt16 loaded = 0;
};

// Buffer sizes of getDllPrefixName's outputs (with the zero byte).
inline constexpr int CMDMOD_DIR_SIZE = 512;
inline constexpr int CMDMOD_PREFIX_SIZE = 10;  // at most 9 characters
inline constexpr int CMDMOD_DLL_SIZE = 32;
inline constexpr int CMDMOD_DECORATION_SIZE = 16;
// The part of the "*IDN?" reply compared with the list's entries.
inline constexpr int CMDMOD_IDN_SIZE = 244;

// The library of the command module at GPIB address (intfName, the VISA
// name of its GPIB interface, primary, secondary; 0xFFFF: none).  dir
// receives the operating system's VXIplug&play bin folder (ending in a
// separator), prefix the list entry's Prefix, dllName the library file
// ("KDGPVX32.dll", which the loader finds as libkdgpvx32.so), decoration
// the text put ahead of every entry name (empty).  All four are emptied
// first.  The module is asked "*IDN?" through visa32 under an exclusive
// lock of at most 30000 ms; the first [ENTRYn] whose IDNStr matches the
// reply's first IDNLen characters (0: every reply) gives the prefix.
// Failures (VI_ERROR_SYSTEM_ERROR, logged): an operating-system type
// without a folder, a list file missing or with NumEntries 0, no matching
// entry, a prefix other than letters, digits and '_'; or visa32's status
// of the module's open, lock or query.
ViStatus getDllPrefixName(const char *intfName, ViUInt16 primary, ViUInt16 secondary, char *dir, char *prefix,
                          char *dllName, char *decoration);

// Binds the table for the module at (intfName, primary, secondary): the 17
// entries "<decoration><prefix>_<name>" of the library getDllPrefixName
// names, and moveVXI too when withMoveVxi.  A table already loaded
// returns at once; the first failure is returned and leaves it unloaded.
ViStatus bindCmdModDriver(CmdModDriver *driver, const char *intfName, ViUInt16 primary, ViUInt16 secondary,
                          bool withMoveVxi);
