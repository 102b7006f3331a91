/* The VISA library interface: types, values and the exported functions.
 *
 * Values are VPP-4.3's; the system adds one status of its own in the error
 * range (VI_ERROR_NOPER_PENDING) and its own attributes VI_KDATTR_* in the
 * vendor attribute range formed from its manufacturer code. */
#ifndef __VISA_HEADER__
#define __VISA_HEADER__

#include <stdarg.h>

#include "visatype.h"

/* The number packs major, minor and sub-minor as 12, 12 and 8 bits: 0x001, 0x001 and 0x00 here, so
   it reads as 1.1.0. Compare whole values as unsigned integers; the packing keeps a later version
   numerically larger. */
#define VI_SPEC_VERSION (0x00100100UL)

#ifdef __cplusplus
extern "C" {
#endif

/* An event context is an ordinary object handle, which is why viGetAttribute and viClose, both
   taking a ViObject, accept it directly. The compiler sees no difference between a session, an
   event and a find list, so passing the wrong kind is caught at run time at best. */
typedef ViObject ViEvent;
typedef ViEvent _VI_PTR ViPEvent;
/* The find list is an object of its own, separate from the manager session that made it. It holds
   the matches that viFindNext steps through, and the caller releases it with viClose. */
typedef ViObject ViFindList;
typedef ViFindList _VI_PTR ViPFindList;

/* Bus addresses are 64 bits wide here with no platform condition, the same as ViBusAddress64. The
   unsuffixed attribute codes further down depend on this: VI_ATTR_MEM_BASE equals
   VI_ATTR_MEM_BASE_64. Narrowing this type without moving those aliases would make viGetAttribute
   write 8 bytes into a 4-byte variable. */
typedef ViUInt64 ViBusAddress;
typedef ViUInt64 ViBusSize;
/* Wide enough to carry a pointer or a 64-bit user value by value through viSetAttribute. A
   negative int argument is sign-extended on the way in: -1 arrives as 0xFFFFFFFFFFFFFFFF, and a
   narrower attribute is found in its low bits. */
typedef ViUInt64 ViAttrState;
typedef ViUInt64 ViBusAddress64;
typedef ViBusAddress64 _VI_PTR ViPBusAddress64;

typedef ViBusAddress _VI_PTR ViPBusAddress;
typedef ViBusSize _VI_PTR ViPBusSize;

/* After a list has been handed to one of the viV calls, the caller must treat it as used up:
   nothing but va_end is portable on it. To pass the same arguments twice, take a va_copy first. */
typedef va_list ViVAList;

typedef ViUInt32 ViEventType;
typedef ViEventType _VI_PTR ViPEventType;
/* To the compiler this is the same type as ViPEventType. The A spelling marks a parameter that
   stands for an array of values, the P spelling one that points to a single value; nothing checks
   the difference. */
typedef ViEventType _VI_PTR ViAEventType;
/* Attributes differ in width, so the output pointer is untyped and the compiler cannot check it.
   The caller has to know the width belonging to each code and supply storage at least that large. */
typedef void _VI_PTR ViPAttrState;
typedef ViAttr _VI_PTR ViPAttr;
typedef ViAttr _VI_PTR ViAAttr;

typedef ViString ViKeyId;
typedef ViPString ViPKeyId;
/* Ties an asynchronous call to its end: the call hands out the id, the I/O completion event
   reports it as VI_ATTR_JOB_ID, and viTerminate takes it to abort the transfer. */
typedef ViUInt32 ViJobId;
typedef ViJobId _VI_PTR ViPJobId;
/* Serves two calls. viLock takes a lock type in it, while viOpen takes a set of bits in which the
   lock type may be joined by VI_LOAD_CONFIG. */
typedef ViUInt32 ViAccessMode;
typedef ViAccessMode _VI_PTR ViPAccessMode;
typedef ViUInt32 ViEventFilter;
typedef ViString ViClass;

/* Handlers must be compiled with the _VI_FUNCH calling convention, or the library's call into them
   breaks on platforms where conventions differ. The userHandle given to viInstallHandler comes
   back unchanged as the last argument. The event context belongs to the library and lasts until
   the handler returns, so the handler copies what it needs and doesn't close it. Returning
   VI_SUCCESS_NCHAIN stops older handlers for the same event from running. */
typedef ViStatus (_VI_FUNCH _VI_PTR ViHndlr)(ViSession vi, ViEventType eventType, ViEvent event, ViAddr userHandle);

/* Resource manager. */
ViStatus _VI_FUNC viOpenDefaultRM(ViPSession vi);
/* Takes the same output pointer as viOpenDefaultRM and is declared as a function rather than a
   macro, so the library has to export a symbol under this name too. */
ViStatus _VI_FUNC viGetDefaultRM(ViPSession vi);
/* The first match comes back in desc at once and the rest wait in the find list. With retCnt 3,
   this call yields one name and two viFindNext calls yield the others. desc has no length
   parameter, so the buffer must hold VI_FIND_BUFLEN (256) characters. No match is reported as
   VI_ERROR_RSRC_NFOUND rather than as success with a zero count. */
ViStatus _VI_FUNC viFindRsrc(ViSession sesn, ViConstString expr, ViPFindList vi, ViPUInt32 retCnt, ViChar _VI_FAR desc[]);
/* Each call advances the list by one name and there is no rewind; starting over means another
   viFindRsrc. Running past the last name gives VI_ERROR_RSRC_NFOUND, which is the normal end of
   the loop. desc needs the same 256 characters as in viFindRsrc. */
ViStatus _VI_FUNC viFindNext(ViFindList vi, ViChar _VI_FAR desc[]);
/* sesn must be a manager session, and it owns the new one: closing the manager closes the sessions
   opened through it, so keep it open while they are in use. The timeout is in milliseconds and
   covers waiting for a lock requested in mode, not later I/O, which follows VI_ATTR_TMO_VALUE. */
ViStatus _VI_FUNC viOpen(ViSession sesn, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout, ViPSession vi);

/* Resource template. */
ViStatus _VI_FUNC viClose(ViObject vi);
/* The value travels by value, whereas viGetAttribute uses a pointer; passing an address here would
   store the address itself. The benchmark passes VI_NULL as vi when it sets VI_KDATTR_CHECK_LEVEL,
   so that code is addressed without a session. */
ViStatus _VI_FUNC viSetAttribute(ViObject vi, ViAttr attrName, ViAttrState attrValue);
/* The call writes as many bytes as the attribute is wide, whatever the pointer was declared as.
   The benchmark reads VI_ATTR_MAX_QUEUE_LENGTH into a ViUInt32; a 64-bit code such as
   VI_ATTR_MEM_BASE needs a ViUInt64, and a string code needs a character buffer. */
ViStatus _VI_FUNC viGetAttribute(ViObject vi, ViAttr attrName, void _VI_PTR attrValue);
/* desc must have room for 256 characters, since no size is passed. An unrecognised status still
   produces a text, together with VI_WARN_UNKNOWN_STATUS, so a non-zero return here doesn't mean
   that desc is empty. */
ViStatus _VI_FUNC viStatusDesc(ViObject vi, ViStatus status, ViChar _VI_FAR desc[]);
/* Aborts a job started by one of the Async calls. The job still ends with a completion event,
   whose VI_ATTR_STATUS then shows VI_ERROR_ABORT, so the buffer stays in use until that event has
   arrived. */
ViStatus _VI_FUNC viTerminate(ViObject vi, ViUInt16 degree, ViJobId jobId);
/* For a shared lock, a null requestedKey lets the library make up a key and return it in
   accessKey, a 256-character buffer; other sessions pass that key to join the lock. An exclusive
   lock uses neither argument, and both are given as VI_NULL. Locks nest, so each successful viLock
   needs its own viUnlock. */
ViStatus _VI_FUNC viLock(ViSession vi, ViAccessMode lockType, ViUInt32 timeout, ViConstKeyId requestedKey,
                         ViChar _VI_FAR accessKey[]);
/* Drops one level of nesting. After two exclusive locks, the first unlock returns
   VI_SUCCESS_NESTED_EXCLUSIVE because the resource is still held, and the second returns
   VI_SUCCESS. Code that compares with VI_SUCCESS alone would take the first for a failure. */
ViStatus _VI_FUNC viUnlock(ViSession vi);
/* The mechanism is a set of bits: VI_QUEUE (1) with VI_HNDLR (2) gives 3, and events then go both
   ways. A handler must be installed before VI_HNDLR is enabled, otherwise the call fails with
   VI_ERROR_HNDLR_NINSTALLED. The context argument is reserved and must be VI_NULL. */
ViStatus _VI_FUNC viEnableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism, ViEventFilter context);
/* Stops new events but leaves those already queued, which viWaitOnEvent can still collect. Follow
   it with viDiscardEvents when stale events must not be seen after a later enable. */
ViStatus _VI_FUNC viDisableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism);
ViStatus _VI_FUNC viDiscardEvents(ViSession vi, ViEventType eventType, ViUInt16 mechanism);
/* Takes events from the queue, so the event type must have been enabled with VI_QUEUE; otherwise
   the result is VI_ERROR_NENABLED. The timeout is in milliseconds. A context returned through
   outContext belongs to the caller, who closes it with viClose, or each wait leaks one. Passing
   VI_NULL for outContext leaves the closing to the library. */
ViStatus _VI_FUNC viWaitOnEvent(ViSession vi, ViEventType inEventType, ViUInt32 timeout, ViPEventType outEventType,
                                ViPEvent outContext);
/* Several handlers may be installed for one event type, and the newest is called first. A handler
   is identified by the function and userHandle together, so one function can be installed again
   with another userHandle. */
ViStatus _VI_FUNC viInstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler, ViAddr userHandle);
/* Both handler and userHandle must match the values used at installation. VI_ANY_HNDLR in place of
   the function removes the handlers whose userHandle matches. */
ViStatus _VI_FUNC viUninstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler, ViAddr userHandle);

/* Basic I/O. */
ViStatus _VI_FUNC viRead(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt);
/* The call may return before the data is there, so buf must stay valid and untouched until the
   VI_EVENT_IO_COMPLETION event for this job. Status and byte count arrive in that event, as
   VI_ATTR_STATUS and VI_ATTR_RET_COUNT. VI_SUCCESS_SYNC means the transfer was done synchronously,
   and the event is still delivered. */
ViStatus _VI_FUNC viReadAsync(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPJobId jobId);
/* cnt is a number of bytes and the data is sent as it stands, so zero bytes inside buf are
   ordinary data and no terminator is looked for. On a timeout part of the data may have gone out;
   retCnt tells how much. */
ViStatus _VI_FUNC viWrite(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt);
/* The library may still be reading buf after the return, so it must not be a local array that goes
   out of scope, nor be refilled before the completion event. */
ViStatus _VI_FUNC viWriteAsync(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPJobId jobId);
ViStatus _VI_FUNC viAssertTrigger(ViSession vi, ViUInt16 protocol);
/* The output is a 16-bit word although a status byte has 8 bits. Passing the address of a ViUInt8
   through a cast would let the call overwrite its neighbour. */
ViStatus _VI_FUNC viReadSTB(ViSession vi, ViPUInt16 status);
ViStatus _VI_FUNC viClear(ViSession vi);

/* Formatted and buffered I/O. */
ViStatus _VI_FUNC viSetBuf(ViSession vi, ViUInt16 mask, ViUInt32 size);
/* The mask joins one choice for the read side with one for the write side. VI_READ_BUF_DISCARD |
   VI_WRITE_BUF is 4 | 2 = 6: drop buffered input and send pending output. */
ViStatus _VI_FUNC viFlush(ViSession vi, ViUInt16 mask);
/* Variadic functions need the C calling convention, hence _VI_FUNCC in place of _VI_FUNC. The
   compiler doesn't check the arguments against the VISA format, so a wrong width goes unnoticed
   until run time. */
ViStatus _VI_FUNCC viPrintf(ViSession vi, ViConstString writeFmt, ...);
ViStatus _VI_FUNC viVPrintf(ViSession vi, ViConstString writeFmt, ViVAList params);
/* The arguments after the format are addresses to store into, and each must point to storage as
   wide as its conversion says. The modifiers follow VISA's format language, which extends that of
   the C library. */
ViStatus _VI_FUNCC viScanf(ViSession vi, ViConstString readFmt, ...);
ViStatus _VI_FUNC viVScanf(ViSession vi, ViConstString readFmt, ViVAList params);
/* One argument list serves both formats: first the values that writeFmt consumes, then the
   addresses that readFmt fills. A surplus or missing write argument shifts the read half, which
   then stores through the wrong values. */
ViStatus _VI_FUNCC viQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt, ...);
ViStatus _VI_FUNC viVQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt, ViVAList params);

/* Memory I/O. */
ViStatus _VI_FUNC viIn8(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt8 val8);
/* offset is relative to the device's own memory in the given space when the session is an INSTR
   one, while a MEMACC session takes an absolute address. The same number can therefore reach
   different hardware through different sessions. */
ViStatus _VI_FUNC viOut8(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt8 val8);
/* offset counts bytes at this width too: the second 16-bit register is at 2, not at 1. */
ViStatus _VI_FUNC viIn16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt16 val16);
ViStatus _VI_FUNC viOut16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt16 val16);
ViStatus _VI_FUNC viIn32(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt32 val32);
ViStatus _VI_FUNC viOut32(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt32 val32);
/* length counts elements of the access width, not bytes. In this 8-bit form the two agree, but
   viMoveIn32 with a length of 4 fills 16 bytes of buf32. Sizing the buffer by length alone is
   right for this call and too small for its wider relatives. */
ViStatus _VI_FUNC viMoveIn8(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt8 buf8);
/* buf8 is the source although its type isn't const, so a constant table needs a cast to be passed. */
ViStatus _VI_FUNC viMoveOut8(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt8 buf8);
ViStatus _VI_FUNC viMoveIn16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt16 buf16);
ViStatus _VI_FUNC viMoveOut16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt16 buf16);
ViStatus _VI_FUNC viMoveIn32(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt32 buf32);
ViStatus _VI_FUNC viMoveOut32(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViAUInt32 buf32);
/* srcLength counts elements of the source width. With srcWidth 4, destWidth 2 and srcLength 8, 32
   bytes move and the destination receives 16 elements. For VI_LOCAL_SPACE the offset is a pointer
   in the process, cast to a bus address. */
ViStatus _VI_FUNC viMove(ViSession vi, ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth, ViUInt16 destSpace,
                         ViBusAddress destOffset, ViUInt16 destWidth, ViBusSize srcLength);
/* When either side is VI_LOCAL_SPACE, that memory must outlive the transfer, until the completion
   event bearing this job id. */
ViStatus _VI_FUNC viMoveAsync(ViSession vi, ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth,
                              ViUInt16 destSpace, ViBusAddress destOffset, ViUInt16 destWidth, ViBusSize srcLength,
                              ViPJobId jobId);
/* A session holds one window at a time; mapping a second without viUnmapAddress gives
   VI_ERROR_WINDOW_MAPPED. access must be VI_FALSE, and suggested is a hint, so use what comes back
   in address. Check VI_ATTR_WIN_ACCESS before dereferencing that pointer directly: VI_USE_OPERS
   requires the viPeek and viPoke calls. */
ViStatus _VI_FUNC viMapAddress(ViSession vi, ViUInt16 mapSpace, ViBusAddress mapOffset, ViBusSize mapSize,
                               ViBoolean access, ViAddr suggested, ViPAddr address);
/* Pointers derived from the mapped address become invalid here, including copies kept elsewhere.
   Without a mapping the call reports VI_ERROR_WINDOW_NMAPPED. */
ViStatus _VI_FUNC viUnmapAddress(ViSession vi);
/* address is a pointer into the mapped window, not a bus offset as in viIn8. For the byte at bus
   offset mapOffset + 0x10, pass the returned address plus 0x10. */
ViStatus _VI_FUNC viPeek8(ViSession vi, ViAddr address, ViPUInt8 val8);
ViStatus _VI_FUNC viPoke8(ViSession vi, ViAddr address, ViUInt8 val8);
ViStatus _VI_FUNC viPeek16(ViSession vi, ViAddr address, ViPUInt16 val16);
ViStatus _VI_FUNC viPoke16(ViSession vi, ViAddr address, ViUInt16 val16);
ViStatus _VI_FUNC viPeek32(ViSession vi, ViAddr address, ViPUInt32 val32);
ViStatus _VI_FUNC viPoke32(ViSession vi, ViAddr address, ViUInt32 val32);

/* Shared memory. */
ViStatus _VI_FUNC viMemAlloc(ViSession vi, ViBusSize size, ViPBusAddress offset);
/* offset must be the value viMemAlloc returned. It is an offset in the device's memory and not a
   pointer; to reach the memory from the process, map it first, and unmap it before freeing. */
ViStatus _VI_FUNC viMemFree(ViSession vi, ViBusAddress offset);

#ifdef __cplusplus
}
#endif

/* Completion and warning codes. */
#define VI_SUCCESS                               (0L)
/* Completion and warning codes are positive and errors negative, so "status < VI_SUCCESS" is the
   test for failure. Comparing with != VI_SUCCESS also rejects outcomes such as this one, where the
   session was opened but the device didn't answer. */
#define VI_SUCCESS_DEV_NPRESENT                  (0x3FFF007DL)
#define VI_SUCCESS_EVENT_DIS                     (0x3FFF0003L)
#define VI_SUCCESS_EVENT_EN                      (0x3FFF0002L)
/* A read filled the requested count before meeting an end indicator or termination character. More
   data may be waiting, so a reader loops while it sees this code and stops at VI_SUCCESS or
   VI_SUCCESS_TERM_CHAR. */
#define VI_SUCCESS_MAX_CNT                       (0x3FFF0006L)
/* Returned by an event handler to the library, not by the library to its caller. */
#define VI_SUCCESS_NCHAIN                        (0x3FFF0098L)
#define VI_SUCCESS_NESTED_EXCLUSIVE              (0x3FFF009AL)
#define VI_SUCCESS_NESTED_SHARED                 (0x3FFF0099L)
#define VI_SUCCESS_QUEUE_EMPTY                   (0x3FFF0004L)
/* An event was delivered and at least one more is queued. Its low digits, 0x0080, are also those
   of VI_ERROR_WINDOW_MAPPED; the sign tells them apart, so status codes must never be cut to 16
   bits. */
#define VI_SUCCESS_QUEUE_NEMPTY                  (0x3FFF0080L)
#define VI_SUCCESS_SYNC                          (0x3FFF009BL)
#define VI_SUCCESS_TERM_CHAR                     (0x3FFF0005L)
#define VI_SUCCESS_TRIG_MAPPED                   (0x3FFF007EL)
#define VI_WARN_CONFIG_NLOADED                   (0x3FFF0077L)
#define VI_WARN_EXT_FUNC_NIMPL                   (0x3FFF00A9L)
/* The value is legal but this implementation doesn't support it, and the call still counts as
   completed. VI_ERROR_NSUP_ATTR_STATE is the failing counterpart. */
#define VI_WARN_NSUP_ATTR_STATE                  (0x3FFF0084L)
#define VI_WARN_NSUP_BUF                         (0x3FFF0088L)
/* What closing VI_NULL yields: a positive code, so clean-up paths that test for negative values
   may close a handle that was never opened. */
#define VI_WARN_NULL_OBJECT                      (0x3FFF0082L)
#define VI_WARN_QUEUE_OVERFLOW                   (0x3FFF000CL)
#define VI_WARN_UNKNOWN_STATUS                   (0x3FFF0085L)

/* Error codes. */
#define VI_ERROR_ABORT                           (_VI_ERROR+0x3FFF0030L)
/* _VI_ERROR is the most negative 32-bit value, so adding the offset gives a negative long: seen as
   32 unsigned bits this code is 0xBFFF003C, as a signed number -1073807300. Writing the
   hexadecimal form directly would give a positive value where long has 64 bits, and comparisons
   with a ViStatus would fail. */
#define VI_ERROR_ALLOC                           (_VI_ERROR+0x3FFF003CL)
#define VI_ERROR_ASRL_FRAMING                    (_VI_ERROR+0x3FFF006BL)
#define VI_ERROR_ASRL_OVERRUN                    (_VI_ERROR+0x3FFF006CL)
#define VI_ERROR_ASRL_PARITY                     (_VI_ERROR+0x3FFF006AL)
#define VI_ERROR_ATTR_READONLY                   (_VI_ERROR+0x3FFF001FL)
#define VI_ERROR_BERR                            (_VI_ERROR+0x3FFF0038L)
#define VI_ERROR_CLOSING_FAILED                  (_VI_ERROR+0x3FFF0016L)
#define VI_ERROR_CONN_LOST                       (_VI_ERROR+0x3FFF00A6L)
#define VI_ERROR_FILE_ACCESS                     (_VI_ERROR+0x3FFF00A1L)
#define VI_ERROR_FILE_IO                         (_VI_ERROR+0x3FFF00A2L)
#define VI_ERROR_HNDLR_NINSTALLED                (_VI_ERROR+0x3FFF0028L)
#define VI_ERROR_INP_PROT_VIOL                   (_VI_ERROR+0x3FFF0037L)
#define VI_ERROR_INTF_NUM_NCONFIG                (_VI_ERROR+0x3FFF00A5L)
#define VI_ERROR_INTR_PENDING                    (_VI_ERROR+0x3FFF0068L)
#define VI_ERROR_INV_ACCESS_KEY                  (_VI_ERROR+0x3FFF0021L)
#define VI_ERROR_INV_ACC_MODE                    (_VI_ERROR+0x3FFF0013L)
#define VI_ERROR_INV_CONTEXT                     (_VI_ERROR+0x3FFF002AL)
#define VI_ERROR_INV_DEGREE                      (_VI_ERROR+0x3FFF001BL)
#define VI_ERROR_INV_EVENT                       (_VI_ERROR+0x3FFF0026L)
#define VI_ERROR_INV_EXPR                        (_VI_ERROR+0x3FFF0010L)
#define VI_ERROR_INV_FMT                         (_VI_ERROR+0x3FFF003FL)
#define VI_ERROR_INV_HNDLR_REF                   (_VI_ERROR+0x3FFF0029L)
#define VI_ERROR_INV_JOB_ID                      (_VI_ERROR+0x3FFF001CL)
#define VI_ERROR_INV_LENGTH                      (_VI_ERROR+0x3FFF0083L)
#define VI_ERROR_INV_LINE                        (_VI_ERROR+0x3FFF00A0L)
#define VI_ERROR_INV_LOCK_TYPE                   (_VI_ERROR+0x3FFF0020L)
#define VI_ERROR_INV_MASK                        (_VI_ERROR+0x3FFF003DL)
#define VI_ERROR_INV_MECH                        (_VI_ERROR+0x3FFF0027L)
#define VI_ERROR_INV_MODE                        (_VI_ERROR+0x3FFF0091L)
#define VI_ERROR_INV_OBJECT                      (_VI_ERROR+0x3FFF000EL)
#define VI_ERROR_INV_OFFSET                      (_VI_ERROR+0x3FFF0051L)
#define VI_ERROR_INV_PARAMETER                   (_VI_ERROR+0x3FFF0078L)
#define VI_ERROR_INV_PROT                        (_VI_ERROR+0x3FFF0079L)
#define VI_ERROR_INV_RSRC_NAME                   (_VI_ERROR+0x3FFF0012L)
#define VI_ERROR_INV_SETUP                       (_VI_ERROR+0x3FFF003AL)
#define VI_ERROR_INV_SIZE                        (_VI_ERROR+0x3FFF007BL)
#define VI_ERROR_INV_SPACE                       (_VI_ERROR+0x3FFF004EL)
#define VI_ERROR_INV_WIDTH                       (_VI_ERROR+0x3FFF0052L)
#define VI_ERROR_IN_PROGRESS                     (_VI_ERROR+0x3FFF0039L)
#define VI_ERROR_IO                              (_VI_ERROR+0x3FFF003EL)
#define VI_ERROR_LIBRARY_NFOUND                  (_VI_ERROR+0x3FFF009EL)
#define VI_ERROR_LINE_IN_USE                     (_VI_ERROR+0x3FFF0042L)
#define VI_ERROR_MACHINE_NAVAIL                  (_VI_ERROR+0x3FFF00A7L)
#define VI_ERROR_MEM_NSHARED                     (_VI_ERROR+0x3FFF009DL)
#define VI_ERROR_NCIC                            (_VI_ERROR+0x3FFF0060L)
#define VI_ERROR_NENABLED                        (_VI_ERROR+0x3FFF002FL)
#define VI_ERROR_NIMPL_OPER                      (_VI_ERROR+0x3FFF0081L)
#define VI_ERROR_NLISTENERS                      (_VI_ERROR+0x3FFF005FL)
#define VI_ERROR_NPERMISSION                     (_VI_ERROR+0x3FFF00A8L)
#define VI_ERROR_NSUP_ALIGN_OFFSET               (_VI_ERROR+0x3FFF0070L)
/* The object doesn't define this attribute at all, while VI_ERROR_NSUP_ATTR_STATE means that the
   attribute exists and the value was refused. */
#define VI_ERROR_NSUP_ATTR                       (_VI_ERROR+0x3FFF001DL)
#define VI_ERROR_NSUP_ATTR_STATE                 (_VI_ERROR+0x3FFF001EL)
#define VI_ERROR_NSUP_FMT                        (_VI_ERROR+0x3FFF0041L)
#define VI_ERROR_NSUP_INTR                       (_VI_ERROR+0x3FFF009FL)
#define VI_ERROR_NSUP_LINE                       (_VI_ERROR+0x3FFF00A3L)
#define VI_ERROR_NSUP_MECH                       (_VI_ERROR+0x3FFF00A4L)
#define VI_ERROR_NSUP_MODE                       (_VI_ERROR+0x3FFF0046L)
#define VI_ERROR_NSUP_OFFSET                     (_VI_ERROR+0x3FFF0054L)
#define VI_ERROR_NSUP_OPER                       (_VI_ERROR+0x3FFF0067L)
#define VI_ERROR_NSUP_VAR_WIDTH                  (_VI_ERROR+0x3FFF0055L)
#define VI_ERROR_NSUP_WIDTH                      (_VI_ERROR+0x3FFF0076L)
#define VI_ERROR_NSYS_CNTLR                      (_VI_ERROR+0x3FFF0061L)
#define VI_ERROR_OUTP_PROT_VIOL                  (_VI_ERROR+0x3FFF0036L)
#define VI_ERROR_QUEUE_ERROR                     (_VI_ERROR+0x3FFF003BL)
#define VI_ERROR_QUEUE_OVERFLOW                  (_VI_ERROR+0x3FFF002DL)
#define VI_ERROR_RAW_RD_PROT_VIOL                (_VI_ERROR+0x3FFF0035L)
#define VI_ERROR_RAW_WR_PROT_VIOL                (_VI_ERROR+0x3FFF0034L)
#define VI_ERROR_RESP_PENDING                    (_VI_ERROR+0x3FFF0059L)
/* The resource can't be opened or used at the moment, whereas VI_ERROR_RSRC_LOCKED points to a
   lock held through another session, which goes away with viUnlock. */
#define VI_ERROR_RSRC_BUSY                       (_VI_ERROR+0x3FFF0072L)
#define VI_ERROR_RSRC_LOCKED                     (_VI_ERROR+0x3FFF000FL)
#define VI_ERROR_RSRC_NFOUND                     (_VI_ERROR+0x3FFF0011L)
#define VI_ERROR_SESN_NLOCKED                    (_VI_ERROR+0x3FFF009CL)
#define VI_ERROR_SRQ_NOCCURRED                   (_VI_ERROR+0x3FFF004AL)
#define VI_ERROR_SYSTEM_ERROR                    (_VI_ERROR+0x3FFF0000L)
/* Offset 0x15 is 21, so this prints as -1073807339 in logs: 21 above VI_ERROR_SYSTEM_ERROR, the
   base of the range at -1073807360. */
#define VI_ERROR_TMO                             (_VI_ERROR+0x3FFF0015L)
#define VI_ERROR_TRIG_NMAPPED                    (_VI_ERROR+0x3FFF006EL)
#define VI_ERROR_USER_BUF                        (_VI_ERROR+0x3FFF0071L)
#define VI_ERROR_WINDOW_MAPPED                   (_VI_ERROR+0x3FFF0080L)
#define VI_ERROR_WINDOW_NMAPPED                  (_VI_ERROR+0x3FFF0057L)

/* Attributes. */
#define VI_ATTR_4882_COMPLIANT                   (0x3FFF019FUL)
#define VI_ATTR_ASRL_ALLOW_TRANSMIT              (0x3FFF01BEUL)
#define VI_ATTR_ASRL_AVAIL_NUM                   (0x3FFF00ACUL)
#define VI_ATTR_ASRL_BAUD                        (0x3FFF0021UL)
#define VI_ATTR_ASRL_BREAK_LEN                   (0x3FFF01BDUL)
#define VI_ATTR_ASRL_BREAK_STATE                 (0x3FFF01BCUL)
#define VI_ATTR_ASRL_CONNECTED                   (0x3FFF01BBUL)
#define VI_ATTR_ASRL_CTS_STATE                   (0x3FFF00AEUL)
#define VI_ATTR_ASRL_DATA_BITS                   (0x3FFF0022UL)
#define VI_ATTR_ASRL_DCD_STATE                   (0x3FFF00AFUL)
#define VI_ATTR_ASRL_DISCARD_NULL                (0x3FFF00B0UL)
#define VI_ATTR_ASRL_DSR_STATE                   (0x3FFF00B1UL)
#define VI_ATTR_ASRL_DTR_STATE                   (0x3FFF00B2UL)
#define VI_ATTR_ASRL_END_IN                      (0x3FFF00B3UL)
#define VI_ATTR_ASRL_END_OUT                     (0x3FFF00B4UL)
#define VI_ATTR_ASRL_FLOW_CNTRL                  (0x3FFF0025UL)
#define VI_ATTR_ASRL_PARITY                      (0x3FFF0023UL)
#define VI_ATTR_ASRL_REPLACE_CHAR                (0x3FFF00BEUL)
#define VI_ATTR_ASRL_RI_STATE                    (0x3FFF00BFUL)
#define VI_ATTR_ASRL_RTS_STATE                   (0x3FFF00C0UL)
/* The value is in tenths of a bit, so that one and a half fits an integer: 10, 15 or 20, as in the
   VI_ASRL_STOP_ values. Writing a plain 1 or 2 doesn't select one or two stop bits. */
#define VI_ATTR_ASRL_STOP_BITS                   (0x3FFF0024UL)
#define VI_ATTR_ASRL_WIRE_MODE                   (0x3FFF01BFUL)
#define VI_ATTR_ASRL_XOFF_CHAR                   (0x3FFF00C2UL)
#define VI_ATTR_ASRL_XON_CHAR                    (0x3FFF00C1UL)
/* Codes with bit 0x4000 set belong to event contexts: query them on the ViEvent from viWaitOnEvent
   or a handler, not on the session. */
#define VI_ATTR_BUFFER                           (0x3FFF4027UL)
#define VI_ATTR_CMDR_LA                          (0x3FFF006BUL)
#define VI_ATTR_DEST_ACCESS_PRIV                 (0x3FFF0039UL)
#define VI_ATTR_DEST_BYTE_ORDER                  (0x3FFF003AUL)
#define VI_ATTR_DEST_INCREMENT                   (0x3FFF0041UL)
#define VI_ATTR_DEV_STATUS_BYTE                  (0x3FFF0189UL)
#define VI_ATTR_DMA_ALLOW_EN                     (0x3FFF001EUL)
#define VI_ATTR_EVENT_TYPE                       (0x3FFF4010UL)
#define VI_ATTR_FDC_CHNL                         (0x3FFF000DUL)
#define VI_ATTR_FDC_GEN_SIGNAL_EN                (0x3FFF0011UL)
#define VI_ATTR_FDC_MODE                         (0x3FFF000FUL)
#define VI_ATTR_FDC_USE_PAIR                     (0x3FFF0013UL)
#define VI_ATTR_FILE_APPEND_EN                   (0x3FFF0192UL)
#define VI_ATTR_GPIB_ADDR_STATE                  (0x3FFF005CUL)
#define VI_ATTR_GPIB_ATN_STATE                   (0x3FFF0057UL)
#define VI_ATTR_GPIB_CIC_STATE                   (0x3FFF005EUL)
#define VI_ATTR_GPIB_HS488_CBL_LEN               (0x3FFF0069UL)
#define VI_ATTR_GPIB_NDAC_STATE                  (0x3FFF0062UL)
#define VI_ATTR_GPIB_PRIMARY_ADDR                (0x3FFF0172UL)
#define VI_ATTR_GPIB_READDR_EN                   (0x3FFF001BUL)
#define VI_ATTR_GPIB_RECV_CIC_STATE              (0x3FFF4193UL)
#define VI_ATTR_GPIB_REN_STATE                   (0x3FFF0181UL)
#define VI_ATTR_GPIB_SECONDARY_ADDR              (0x3FFF0173UL)
#define VI_ATTR_GPIB_SRQ_STATE                   (0x3FFF0067UL)
#define VI_ATTR_GPIB_SYS_CNTRL_STATE             (0x3FFF0068UL)
#define VI_ATTR_GPIB_UNADDR_EN                   (0x3FFF0184UL)
#define VI_ATTR_IMMEDIATE_SERV                   (0x3FFF0100UL)
/* In this group the prefix 0xBFFF in place of 0x3FFF marks attributes whose value is a string or
   block of bytes. viGetAttribute then fills a caller's buffer, 256 characters for a string, rather
   than one integer. */
#define VI_ATTR_INTF_INST_NAME                   (0xBFFF00E9UL)
#define VI_ATTR_INTF_NUM                         (0x3FFF0176UL)
#define VI_ATTR_INTF_PARENT_NUM                  (0x3FFF0101UL)
#define VI_ATTR_INTF_TYPE                        (0x3FFF0171UL)
#define VI_ATTR_INTR_STATUS_ID                   (0x3FFF4023UL)
#define VI_ATTR_IO_PROT                          (0x3FFF001CUL)
#define VI_ATTR_JOB_ID                           (0x3FFF4006UL)
#define VI_ATTR_MAINFRAME_LA                     (0x3FFF0070UL)
#define VI_ATTR_MANF_ID                          (0x3FFF00D9UL)
#define VI_ATTR_MANF_NAME                        (0xBFFF0072UL)
/* Can be changed until events are first enabled on the session and is read-only from then on, so
   set it before viEnableEvent. Events arriving at a full queue are lost, which
   VI_WARN_QUEUE_OVERFLOW reports. */
#define VI_ATTR_MAX_QUEUE_LENGTH                 (0x3FFF0005UL)
/* Same code as the _64 form, in step with the 64-bit ViBusAddress. The _32 form has a code of its
   own and writes 4 bytes, so it must not be paired with a ViBusAddress variable. */
#define VI_ATTR_MEM_BASE                         (0x3FFF00D0UL)
#define VI_ATTR_MEM_BASE_32                      (0x3FFF00ADUL)
#define VI_ATTR_MEM_BASE_64                      (0x3FFF00D0UL)
#define VI_ATTR_MEM_SIZE                         (0x3FFF00D1UL)
#define VI_ATTR_MEM_SIZE_32                      (0x3FFF00DDUL)
#define VI_ATTR_MEM_SIZE_64                      (0x3FFF00D1UL)
#define VI_ATTR_MEM_SPACE                        (0x3FFF00DEUL)
#define VI_ATTR_MODEL_CODE                       (0x3FFF00DFUL)
#define VI_ATTR_MODEL_NAME                       (0xBFFF0077UL)
#define VI_ATTR_OPER_NAME                        (0xBFFF4042UL)
#define VI_ATTR_PXI_ACTUAL_LWIDTH                (0x3FFF0243UL)
#define VI_ATTR_PXI_BUS_NUM                      (0x3FFF0205UL)
#define VI_ATTR_PXI_CHASSIS                      (0x3FFF0206UL)
#define VI_ATTR_PXI_DEST_TRIG_BUS                (0x3FFF020EUL)
#define VI_ATTR_PXI_DEV_NUM                      (0x3FFF0201UL)
#define VI_ATTR_PXI_DSTAR_BUS                    (0x3FFF0244UL)
#define VI_ATTR_PXI_DSTAR_SET                    (0x3FFF0245UL)
#define VI_ATTR_PXI_FUNC_NUM                     (0x3FFF0202UL)
#define VI_ATTR_PXI_IS_EXPRESS                   (0x3FFF0240UL)
#define VI_ATTR_PXI_MAX_LWIDTH                   (0x3FFF0242UL)
/* The BAR codes run in step: for BAR n the 64-bit base is 0x3FFF0228 + n and the 32-bit base
   0x3FFF0221 + n; the sizes start at 0x0238 and 0x0231 and the types at 0x0211. BAR3's 64-bit base
   is thus 0x3FFF022B. The two widths are separate codes, so the choice fixes how many bytes are
   written. */
#define VI_ATTR_PXI_MEM_BASE_BAR0                (0x3FFF0228UL)
#define VI_ATTR_PXI_MEM_BASE_BAR0_32             (0x3FFF0221UL)
#define VI_ATTR_PXI_MEM_BASE_BAR0_64             (0x3FFF0228UL)
#define VI_ATTR_PXI_MEM_BASE_BAR1                (0x3FFF0229UL)
#define VI_ATTR_PXI_MEM_BASE_BAR1_32             (0x3FFF0222UL)
#define VI_ATTR_PXI_MEM_BASE_BAR1_64             (0x3FFF0229UL)
#define VI_ATTR_PXI_MEM_BASE_BAR2                (0x3FFF022AUL)
#define VI_ATTR_PXI_MEM_BASE_BAR2_32             (0x3FFF0223UL)
#define VI_ATTR_PXI_MEM_BASE_BAR2_64             (0x3FFF022AUL)
#define VI_ATTR_PXI_MEM_BASE_BAR3                (0x3FFF022BUL)
#define VI_ATTR_PXI_MEM_BASE_BAR3_32             (0x3FFF0224UL)
#define VI_ATTR_PXI_MEM_BASE_BAR3_64             (0x3FFF022BUL)
#define VI_ATTR_PXI_MEM_BASE_BAR4                (0x3FFF022CUL)
#define VI_ATTR_PXI_MEM_BASE_BAR4_32             (0x3FFF0225UL)
#define VI_ATTR_PXI_MEM_BASE_BAR4_64             (0x3FFF022CUL)
#define VI_ATTR_PXI_MEM_BASE_BAR5                (0x3FFF022DUL)
#define VI_ATTR_PXI_MEM_BASE_BAR5_32             (0x3FFF0226UL)
#define VI_ATTR_PXI_MEM_BASE_BAR5_64             (0x3FFF022DUL)
#define VI_ATTR_PXI_MEM_SIZE_BAR0                (0x3FFF0238UL)
#define VI_ATTR_PXI_MEM_SIZE_BAR0_32             (0x3FFF0231UL)
#define VI_ATTR_PXI_MEM_SIZE_BAR0_64             (0x3FFF0238UL)
#define VI_ATTR_PXI_MEM_SIZE_BAR1                (0x3FFF0239UL)
#define VI_ATTR_PXI_MEM_SIZE_BAR1_32             (0x3FFF0232UL)
#define VI_ATTR_PXI_MEM_SIZE_BAR1_64             (0x3FFF0239UL)
#define VI_ATTR_PXI_MEM_SIZE_BAR2                (0x3FFF023AUL)
#define VI_ATTR_PXI_MEM_SIZE_BAR2_32             (0x3FFF0233UL)
#define VI_ATTR_PXI_MEM_SIZE_BAR2_64             (0x3FFF023AUL)
#define VI_ATTR_PXI_MEM_SIZE_BAR3                (0x3FFF023BUL)
#define VI_ATTR_PXI_MEM_SIZE_BAR3_32             (0x3FFF0234UL)
#define VI_ATTR_PXI_MEM_SIZE_BAR3_64             (0x3FFF023BUL)
#define VI_ATTR_PXI_MEM_SIZE_BAR4                (0x3FFF023CUL)
#define VI_ATTR_PXI_MEM_SIZE_BAR4_32             (0x3FFF0235UL)
#define VI_ATTR_PXI_MEM_SIZE_BAR4_64             (0x3FFF023CUL)
#define VI_ATTR_PXI_MEM_SIZE_BAR5                (0x3FFF023DUL)
#define VI_ATTR_PXI_MEM_SIZE_BAR5_32             (0x3FFF0236UL)
#define VI_ATTR_PXI_MEM_SIZE_BAR5_64             (0x3FFF023DUL)
#define VI_ATTR_PXI_MEM_TYPE_BAR0                (0x3FFF0211UL)
#define VI_ATTR_PXI_MEM_TYPE_BAR1                (0x3FFF0212UL)
#define VI_ATTR_PXI_MEM_TYPE_BAR2                (0x3FFF0213UL)
#define VI_ATTR_PXI_MEM_TYPE_BAR3                (0x3FFF0214UL)
#define VI_ATTR_PXI_MEM_TYPE_BAR4                (0x3FFF0215UL)
#define VI_ATTR_PXI_MEM_TYPE_BAR5                (0x3FFF0216UL)
#define VI_ATTR_PXI_RECV_INTR_DATA               (0x3FFF4241UL)
#define VI_ATTR_PXI_RECV_INTR_SEQ                (0x3FFF4240UL)
#define VI_ATTR_PXI_SLOTPATH                     (0xBFFF0207UL)
#define VI_ATTR_PXI_SLOT_LBUS_LEFT               (0x3FFF0208UL)
#define VI_ATTR_PXI_SLOT_LBUS_RIGHT              (0x3FFF0209UL)
#define VI_ATTR_PXI_SLOT_LWIDTH                  (0x3FFF0241UL)
#define VI_ATTR_PXI_SRC_TRIG_BUS                 (0x3FFF020DUL)
#define VI_ATTR_PXI_STAR_TRIG_BUS                (0x3FFF020BUL)
#define VI_ATTR_PXI_STAR_TRIG_LINE               (0x3FFF020CUL)
#define VI_ATTR_PXI_TRIG_BUS                     (0x3FFF020AUL)
#define VI_ATTR_RD_BUF_OPER_MODE                 (0x3FFF002AUL)
#define VI_ATTR_RD_BUF_SIZE                      (0x3FFF002BUL)
#define VI_ATTR_RECV_INTR_LEVEL                  (0x3FFF4041UL)
#define VI_ATTR_RECV_TCPIP_ADDR                  (0xBFFF4198UL)
#define VI_ATTR_RECV_TRIG_ID                     (0x3FFF4012UL)
/* Aliases the 64-bit count, so the receiving variable must be 8 bytes wide even though the
   synchronous calls return their count in a ViUInt32. */
#define VI_ATTR_RET_COUNT                        (0x3FFF4028UL)
#define VI_ATTR_RET_COUNT_32                     (0x3FFF4026UL)
#define VI_ATTR_RET_COUNT_64                     (0x3FFF4028UL)
#define VI_ATTR_RM_SESSION                       (0x3FFF00C4UL)
#define VI_ATTR_RSRC_CLASS                       (0xBFFF0001UL)
#define VI_ATTR_RSRC_IMPL_VERSION                (0x3FFF0003UL)
#define VI_ATTR_RSRC_LOCK_STATE                  (0x3FFF0004UL)
#define VI_ATTR_RSRC_MANF_ID                     (0x3FFF0175UL)
#define VI_ATTR_RSRC_MANF_NAME                   (0xBFFF0174UL)
#define VI_ATTR_RSRC_NAME                        (0xBFFF0002UL)
/* Packed like VI_SPEC_VERSION: major in the top 12 bits, then 12 bits of minor and 8 of sub-minor. */
#define VI_ATTR_RSRC_SPEC_VERSION                (0x3FFF0170UL)
#define VI_ATTR_SEND_END_EN                      (0x3FFF0016UL)
#define VI_ATTR_SIGP_STATUS_ID                   (0x3FFF4011UL)
#define VI_ATTR_SLOT                             (0x3FFF00E8UL)
#define VI_ATTR_SRC_ACCESS_PRIV                  (0x3FFF003CUL)
#define VI_ATTR_SRC_BYTE_ORDER                   (0x3FFF003DUL)
#define VI_ATTR_SRC_INCREMENT                    (0x3FFF0040UL)
#define VI_ATTR_STATUS                           (0x3FFF4025UL)
#define VI_ATTR_SUPPRESS_END_EN                  (0x3FFF0036UL)
#define VI_ATTR_TCPIP_ADDR                       (0xBFFF0195UL)
#define VI_ATTR_TCPIP_DEVICE_NAME                (0xBFFF0199UL)
#define VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB      (0x3FFF0302UL)
#define VI_ATTR_TCPIP_HISLIP_OVERLAP_EN          (0x3FFF0300UL)
#define VI_ATTR_TCPIP_HISLIP_VERSION             (0x3FFF0301UL)
#define VI_ATTR_TCPIP_HOSTNAME                   (0xBFFF0196UL)
#define VI_ATTR_TCPIP_IS_HISLIP                  (0x3FFF0303UL)
#define VI_ATTR_TCPIP_KEEPALIVE                  (0x3FFF019BUL)
#define VI_ATTR_TCPIP_NODELAY                    (0x3FFF019AUL)
#define VI_ATTR_TCPIP_PORT                       (0x3FFF0197UL)
/* Setting the character alone doesn't end reads on it; VI_ATTR_TERMCHAR_EN must be switched on as
   well. */
#define VI_ATTR_TERMCHAR                         (0x3FFF0018UL)
#define VI_ATTR_TERMCHAR_EN                      (0x3FFF0038UL)
#define VI_ATTR_TMO_VALUE                        (0x3FFF001AUL)
#define VI_ATTR_TRIG_ID                          (0x3FFF0177UL)
#define VI_ATTR_USB_ALT_SETTING                  (0x3FFF01A8UL)
#define VI_ATTR_USB_BULK_IN_PIPE                 (0x3FFF01A3UL)
#define VI_ATTR_USB_BULK_IN_STATUS               (0x3FFF01ADUL)
#define VI_ATTR_USB_BULK_OUT_PIPE                (0x3FFF01A2UL)
#define VI_ATTR_USB_BULK_OUT_STATUS              (0x3FFF01ACUL)
#define VI_ATTR_USB_CLASS                        (0x3FFF01A5UL)
#define VI_ATTR_USB_CTRL_PIPE                    (0x3FFF01B0UL)
#define VI_ATTR_USB_END_IN                       (0x3FFF01A9UL)
#define VI_ATTR_USB_INTFC_NUM                    (0x3FFF01A1UL)
#define VI_ATTR_USB_INTR_IN_PIPE                 (0x3FFF01A4UL)
#define VI_ATTR_USB_INTR_IN_STATUS               (0x3FFF01AEUL)
#define VI_ATTR_USB_MAX_INTR_SIZE                (0x3FFF01AFUL)
#define VI_ATTR_USB_NUM_INTFCS                   (0x3FFF01AAUL)
#define VI_ATTR_USB_NUM_PIPES                    (0x3FFF01ABUL)
#define VI_ATTR_USB_PROTOCOL                     (0x3FFF01A7UL)
#define VI_ATTR_USB_RECV_INTR_DATA               (0xBFFF41B1UL)
#define VI_ATTR_USB_RECV_INTR_SIZE               (0x3FFF41B0UL)
#define VI_ATTR_USB_SERIAL_NUM                   (0xBFFF01A0UL)
#define VI_ATTR_USB_SUBCLASS                     (0x3FFF01A6UL)
/* Holds a value for the application's own use and is as wide as the 64-bit form, so a pointer
   fits. Read it back into a variable of 8 bytes. */
#define VI_ATTR_USER_DATA                        (0x3FFF000AUL)
#define VI_ATTR_USER_DATA_32                     (0x3FFF0007UL)
#define VI_ATTR_USER_DATA_64                     (0x3FFF000AUL)
#define VI_ATTR_VXI_DEV_CLASS                    (0x3FFF006CUL)
#define VI_ATTR_VXI_LA                           (0x3FFF00D5UL)
#define VI_ATTR_VXI_TRIG_DIR                     (0x3FFF4044UL)
#define VI_ATTR_VXI_TRIG_LINES_EN                (0x3FFF4043UL)
#define VI_ATTR_VXI_TRIG_STATUS                  (0x3FFF008DUL)
#define VI_ATTR_VXI_TRIG_SUPPORT                 (0x3FFF0194UL)
#define VI_ATTR_VXI_VME_INTR_STATUS              (0x3FFF008BUL)
#define VI_ATTR_VXI_VME_SYSFAIL_STATE            (0x3FFF0094UL)
/* Reports one of VI_NMAPPED, VI_USE_OPERS or VI_DEREF_ADDR; the last permits plain pointer access
   to the window. */
#define VI_ATTR_WIN_ACCESS                       (0x3FFF00C3UL)
#define VI_ATTR_WIN_ACCESS_PRIV                  (0x3FFF0045UL)
#define VI_ATTR_WIN_BASE_ADDR                    (0x3FFF009BUL)
#define VI_ATTR_WIN_BASE_ADDR_32                 (0x3FFF0098UL)
#define VI_ATTR_WIN_BASE_ADDR_64                 (0x3FFF009BUL)
#define VI_ATTR_WIN_BYTE_ORDER                   (0x3FFF0047UL)
#define VI_ATTR_WIN_SIZE                         (0x3FFF009AUL)
#define VI_ATTR_WR_BUF_OPER_MODE                 (0x3FFF002DUL)
#define VI_ATTR_WR_BUF_SIZE                      (0x3FFF002EUL)

/* Event types. */
#define VI_EVENT_CLEAR                           (0x3FFF200DUL)
/* Event types carry 0x2000 in the low half. The leading 0xB on a few of them doesn't mean a string
   as it does among the attributes; match the whole 32-bit code. */
#define VI_EVENT_EXCEPTION                       (0xBFFF200EUL)
#define VI_EVENT_GPIB_CIC                        (0x3FFF2012UL)
#define VI_EVENT_GPIB_LISTEN                     (0x3FFF2014UL)
#define VI_EVENT_GPIB_TALK                       (0x3FFF2013UL)
#define VI_EVENT_IO_COMPLETION                   (0x3FFF2009UL)
#define VI_EVENT_PXI_INTR                        (0x3FFF2022UL)
#define VI_EVENT_SERVICE_REQ                     (0x3FFF200BUL)
#define VI_EVENT_TCPIP_CONNECT                   (0x3FFF2036UL)
#define VI_EVENT_TRIG                            (0xBFFF200AUL)
#define VI_EVENT_USB_INTR                        (0x3FFF2037UL)
#define VI_EVENT_VXI_SIGP                        (0x3FFF2020UL)
#define VI_EVENT_VXI_VME_INTR                    (0xBFFF2021UL)
#define VI_EVENT_VXI_VME_SYSFAIL                 (0x3FFF201DUL)
#define VI_EVENT_VXI_VME_SYSRESET                (0x3FFF201EUL)

/* Other values. */
#define VI_A16_SPACE                             (1)
#define VI_A24_SPACE                             (2)
#define VI_A32_SPACE                             (3)
#define VI_A64_SPACE                             (4)
#define VI_ALL_ENABLED_EVENTS                    (0x3FFF7FFF)
/* Covers each mechanism bit and still fits the ViUInt16 parameter. Useful with viDisableEvent and
   viDiscardEvents; as a request to enable it makes no sense, because VI_HNDLR and VI_SUSPEND_HNDLR
   exclude each other. */
#define VI_ALL_MECH                              (0xFFFF)
/* Has the same null value as VI_NULL_HNDLR, so an uninitialised, zeroed handler variable given to
   viUninstallHandler acts as the wildcard. */
#define VI_ANY_HNDLR                             (0)
#define VI_ASRL488                               (4)
#define VI_ASRL_END_BREAK                        (3)
#define VI_ASRL_END_LAST_BIT                     (1)
#define VI_ASRL_END_NONE                         (0)
#define VI_ASRL_END_TERMCHAR                     (2)
/* The flow control values are single bits, 1, 2 and 4, and may be combined: XON/XOFF with RTS/CTS
   is 3. The parity values nearby are plain numbers, where 3 means mark parity and not odd with
   even. */
#define VI_ASRL_FLOW_DTR_DSR                     (4)
#define VI_ASRL_FLOW_NONE                        (0)
#define VI_ASRL_FLOW_RTS_CTS                     (2)
#define VI_ASRL_FLOW_XON_XOFF                    (1)
/* The four serial buffer masks have the same values as the VI_IO_ ones, 16, 32, 64 and 128, so
   either spelling selects the same buffer in viFlush and viSetBuf. */
#define VI_ASRL_IN_BUF                           (16)
#define VI_ASRL_IN_BUF_DISCARD                   (64)
#define VI_ASRL_OUT_BUF                          (32)
#define VI_ASRL_OUT_BUF_DISCARD                  (128)
#define VI_ASRL_PAR_EVEN                         (2)
#define VI_ASRL_PAR_MARK                         (3)
#define VI_ASRL_PAR_NONE                         (0)
#define VI_ASRL_PAR_ODD                          (1)
#define VI_ASRL_PAR_SPACE                        (4)
#define VI_ASRL_STOP_ONE                         (10)
#define VI_ASRL_STOP_ONE5                        (15)
#define VI_ASRL_STOP_TWO                         (20)
#define VI_ASRL_WIRE_232_AUTO                    (130)
#define VI_ASRL_WIRE_232_DCE                     (129)
#define VI_ASRL_WIRE_232_DTE                     (128)
#define VI_ASRL_WIRE_485_2_AUTO                  (3)
#define VI_ASRL_WIRE_485_2_DTR_CTRL              (2)
#define VI_ASRL_WIRE_485_2_DTR_ECHO              (1)
#define VI_ASRL_WIRE_485_4                       (0)
#define VI_ASSERT_IRQ1                           (1)
#define VI_ASSERT_IRQ2                           (2)
#define VI_ASSERT_IRQ3                           (3)
#define VI_ASSERT_IRQ4                           (4)
#define VI_ASSERT_IRQ5                           (5)
#define VI_ASSERT_IRQ6                           (6)
#define VI_ASSERT_IRQ7                           (7)
#define VI_ASSERT_SIGNAL                         (-1)
#define VI_ASSERT_USE_ASSIGNED                   (0)
/* Zero stands for big-endian, so a byte-order field cleared to zero already selects an order; it
   isn't a neutral "not set". */
#define VI_BIG_ENDIAN                            (0)
#define VI_BLCK_NPRIV                            (5)
#define VI_BLCK_PRIV                             (4)
#define VI_D64_2EVME                             (8)
#define VI_D64_NPRIV                             (7)
#define VI_D64_PRIV                              (6)
#define VI_D64_SST160                            (9)
#define VI_D64_SST267                            (10)
#define VI_D64_SST320                            (11)
#define VI_DATA_NPRIV                            (1)
#define VI_DATA_PRIV                             (0)
#define VI_DEREF_ADDR                            (3)
#define VI_EXCLUSIVE_LOCK                        (1)
#define VI_FDC                                   (2)
#define VI_FDC_NORMAL                            (1)
#define VI_FDC_STREAM                            (2)
#define VI_FIND_BUFLEN                           (0x100)
#define VI_FLUSH_DISABLE                         (3)
#define VI_FLUSH_ON_ACCESS                       (1)
#define VI_FLUSH_WHEN_FULL                       (2)
#define VI_GPIB_ATN_ASSERT                       (1)
#define VI_GPIB_ATN_ASSERT_IMMEDIATE             (3)
#define VI_GPIB_ATN_DEASSERT                     (0)
#define VI_GPIB_ATN_DEASSERT_HANDSHAKE           (2)
#define VI_GPIB_HS488_DISABLED                   (0)
#define VI_GPIB_HS488_NIMPL                      (-1)
#define VI_GPIB_LISTENER                         (2)
#define VI_GPIB_REN_ADDRESS_GTL                  (6)
#define VI_GPIB_REN_ASSERT                       (1)
#define VI_GPIB_REN_ASSERT_ADDRESS               (3)
#define VI_GPIB_REN_ASSERT_ADDRESS_LLO           (5)
#define VI_GPIB_REN_ASSERT_LLO                   (4)
#define VI_GPIB_REN_DEASSERT                     (0)
#define VI_GPIB_REN_DEASSERT_GTL                 (2)
#define VI_GPIB_TALKER                           (1)
#define VI_GPIB_UNADDRESSED                      (0)
/* Delivery mechanisms are bits: VI_QUEUE 1, VI_HNDLR 2 and VI_SUSPEND_HNDLR 4. Suspended handlers
   keep their events pending until a later enable with VI_HNDLR delivers them. */
#define VI_HNDLR                                 (2)
#define VI_HS488                                 (3)
#define VI_INTF_ASRL                             (4)
#define VI_INTF_FIREWIRE                         (9)
#define VI_INTF_GPIB                             (1)
#define VI_INTF_GPIB_VXI                         (3)
#define VI_INTF_PXI                              (5)
#define VI_INTF_RIO                              (8)
#define VI_INTF_TCPIP                            (6)
#define VI_INTF_USB                              (7)
#define VI_INTF_VXI                              (2)
#define VI_IO_IN_BUF                             (16)
#define VI_IO_IN_BUF_DISCARD                     (64)
#define VI_IO_OUT_BUF                            (32)
#define VI_IO_OUT_BUF_DISCARD                    (128)
#define VI_LITTLE_ENDIAN                         (1)
/* A bit outside the lock types 1 and 2, so viOpen can take both: VI_EXCLUSIVE_LOCK |
   VI_LOAD_CONFIG is 5. */
#define VI_LOAD_CONFIG                           (4)
#define VI_LOCAL_SPACE                           (0)
#define VI_NMAPPED                               (1)
#define VI_NORMAL                                (1)
#define VI_NO_LOCK                               (0)
/* Lies outside the range of real GPIB secondary addresses. Zero can't serve as the mark for none,
   since it is a usable address. */
#define VI_NO_SEC_ADDR                           (0xFFFF)
#define VI_OPAQUE_SPACE                          (0xFFFF)
#define VI_PROG_NPRIV                            (3)
#define VI_PROG_PRIV                             (2)
#define VI_PROT_4882_STRS                        (4)
#define VI_PROT_FDC                              (2)
#define VI_PROT_HS488                            (3)
#define VI_PROT_NORMAL                           (1)
#define VI_PROT_USBTMC_VENDOR                    (5)
#define VI_PXI_ADDR_CFG                          (3)
#define VI_PXI_ADDR_IO                           (2)
#define VI_PXI_ADDR_MEM                          (1)
#define VI_PXI_ADDR_NONE                         (0)
#define VI_PXI_ALLOC_SPACE                       (9)
/* Space numbers for the BARs are 11 + n, while the attribute codes count from their own bases;
   BAR2 is space 13. */
#define VI_PXI_BAR0_SPACE                        (11)
#define VI_PXI_BAR1_SPACE                        (12)
#define VI_PXI_BAR2_SPACE                        (13)
#define VI_PXI_BAR3_SPACE                        (14)
#define VI_PXI_BAR4_SPACE                        (15)
#define VI_PXI_BAR5_SPACE                        (16)
#define VI_PXI_CFG_SPACE                         (10)
#define VI_PXI_LBUS_NONE                         (0)
#define VI_PXI_LBUS_SCXI                         (0x7D0)
#define VI_PXI_LBUS_STAR_TRIG_BUS_0              (0x3E8)
#define VI_PXI_LBUS_STAR_TRIG_BUS_1              (0x3E9)
#define VI_PXI_LBUS_STAR_TRIG_BUS_2              (0x3EA)
#define VI_PXI_LBUS_STAR_TRIG_BUS_3              (0x3EB)
#define VI_PXI_LBUS_STAR_TRIG_BUS_4              (0x3EC)
#define VI_PXI_LBUS_STAR_TRIG_BUS_5              (0x3ED)
#define VI_PXI_LBUS_STAR_TRIG_BUS_6              (0x3EE)
#define VI_PXI_LBUS_STAR_TRIG_BUS_7              (0x3EF)
#define VI_PXI_LBUS_STAR_TRIG_BUS_8              (0x3F0)
#define VI_PXI_LBUS_STAR_TRIG_BUS_9              (0x3F1)
#define VI_PXI_LBUS_UNKNOWN                      (-1)
#define VI_PXI_STAR_TRIG_CONTROLLER              (0x585)
#define VI_QUEUE                                 (1)
#define VI_READ_BUF                              (1)
#define VI_READ_BUF_DISCARD                      (4)
#define VI_SHARED_LOCK                           (2)
#define VI_STATE_ASSERTED                        (1)
#define VI_STATE_UNASSERTED                      (0)
/* Negative, so read the state into a signed ViInt16. Held in a ViUInt16 it becomes 65535 and no
   longer compares equal to -1. It also counts as true in a plain test, so compare with
   VI_STATE_ASSERTED by name. */
#define VI_STATE_UNKNOWN                         (-1)
#define VI_SUSPEND_HNDLR                         (4)
#define VI_TMO_IMMEDIATE                         (0)
/* The largest 32-bit value is reserved for waiting without limit, and 0 means no waiting. A
   computed timeout that wraps below zero could land on or near this value and hang the caller. */
#define VI_TMO_INFINITE                          (0xFFFFFFFFUL)
#define VI_TRIG_ALL                              (-2)
#define VI_TRIG_ECL0                             (8)
#define VI_TRIG_ECL1                             (9)
#define VI_TRIG_ECL2                             (10)
#define VI_TRIG_ECL3                             (11)
#define VI_TRIG_ECL4                             (12)
#define VI_TRIG_ECL5                             (13)
#define VI_TRIG_PANEL_IN                         (27)
#define VI_TRIG_PANEL_OUT                        (28)
#define VI_TRIG_PROT_DEFAULT                     (0)
#define VI_TRIG_PROT_OFF                         (2)
#define VI_TRIG_PROT_ON                          (1)
#define VI_TRIG_PROT_RESERVE                     (6)
#define VI_TRIG_PROT_SYNC                        (5)
#define VI_TRIG_PROT_UNRESERVE                   (7)
#define VI_TRIG_STAR_INSTR                       (26)
#define VI_TRIG_STAR_SLOT1                       (14)
#define VI_TRIG_STAR_SLOT10                      (23)
#define VI_TRIG_STAR_SLOT11                      (24)
#define VI_TRIG_STAR_SLOT12                      (25)
#define VI_TRIG_STAR_SLOT2                       (15)
#define VI_TRIG_STAR_SLOT3                       (16)
#define VI_TRIG_STAR_SLOT4                       (17)
#define VI_TRIG_STAR_SLOT5                       (18)
#define VI_TRIG_STAR_SLOT6                       (19)
#define VI_TRIG_STAR_SLOT7                       (20)
#define VI_TRIG_STAR_SLOT8                       (21)
#define VI_TRIG_STAR_SLOT9                       (22)
#define VI_TRIG_STAR_VXI0                        (29)
#define VI_TRIG_STAR_VXI1                        (30)
#define VI_TRIG_STAR_VXI2                        (31)
#define VI_TRIG_SW                               (-1)
#define VI_TRIG_TTL0                             (0)
#define VI_TRIG_TTL1                             (1)
#define VI_TRIG_TTL10                            (34)
#define VI_TRIG_TTL11                            (35)
#define VI_TRIG_TTL2                             (2)
#define VI_TRIG_TTL3                             (3)
#define VI_TRIG_TTL4                             (4)
#define VI_TRIG_TTL5                             (5)
#define VI_TRIG_TTL6                             (6)
#define VI_TRIG_TTL7                             (7)
#define VI_TRIG_TTL8                             (32)
#define VI_TRIG_TTL9                             (33)
#define VI_UNKNOWN_LA                            (-1)
#define VI_UNKNOWN_LEVEL                         (-1)
#define VI_UNKNOWN_SLOT                          (-1)
#define VI_USB_END_NONE                          (0)
/* Value 5, VI_USB_END_SHORT_OR_COUNT, is a mode of its own and not this one joined with a flag;
   compare for equality. */
#define VI_USB_END_SHORT                         (4)
#define VI_USB_END_SHORT_OR_COUNT                (5)
#define VI_USB_PIPE_READY                        (0)
#define VI_USB_PIPE_STALLED                      (1)
#define VI_USB_PIPE_STATE_UNKNOWN                (-1)
#define VI_USE_OPERS                             (2)
#define VI_UTIL_ASSERT_SYSFAIL                   (2)
#define VI_UTIL_ASSERT_SYSRESET                  (1)
#define VI_UTIL_DEASSERT_SYSFAIL                 (3)
#define VI_VXI_CLASS_EXTENDED                    (1)
#define VI_VXI_CLASS_MEMORY                      (0)
#define VI_VXI_CLASS_MESSAGE                     (2)
#define VI_VXI_CLASS_OTHER                       (4)
#define VI_VXI_CLASS_REGISTER                    (3)
#define VI_VXI_CMD16                             (0x200)
/* Combined by parts: the command size in the upper byte and the response size in the lower, each
   counted in bytes. 0x200 | 2 gives 0x202, and a 32-bit command with a 32-bit response is 0x400 |
   4 = 0x404. */
#define VI_VXI_CMD16_RESP16                      (0x202)
#define VI_VXI_CMD32                             (0x400)
#define VI_VXI_CMD32_RESP16                      (0x402)
#define VI_VXI_CMD32_RESP32                      (0x404)
#define VI_VXI_RESP16                            (2)
#define VI_VXI_RESP32                            (4)
/* Widths are byte counts, so length times width gives the size of a viMove transfer; passing 16 or
   32 as a width is invalid. */
#define VI_WIDTH_16                              (2)
#define VI_WIDTH_32                              (4)
#define VI_WIDTH_64                              (8)
#define VI_WIDTH_8                               (1)
#define VI_WRITE_BUF                             (2)
#define VI_WRITE_BUF_DISCARD                     (8)

/* The cast gives the zero a function pointer type, so it can be compared with or assigned to a
   ViHndlr without a warning. */
#define VI_NULL_HNDLR ((ViHndlr)0)

/* The system's own values.  Its manufacturer code is the 12-bit VXI
 * manufacturer identification reported as VI_ATTR_RSRC_MANF_ID; the vendor
 * attribute range is 0x0MMM8000 upward with MMM that code. */
#define VI_KD_MANF_ID (0x5D7)
/* The code goes into the upper half, then 0x8000 and the number are ORed in: for n = 3, 0x05D70000
   | 0x8000 | 3 = 0x05D78003. The cast to ViUInt32 makes the shift unsigned. Keep n below 0x8000; a
   larger one would run into the manufacturer bits or lose its top bit in the OR. */
#define _VI_KDATTR(n) ((ViAttr)(((ViUInt32)VI_KD_MANF_ID << 16) | 0x8000UL | (n)))

/* Offset 0x23 isn't used by the error codes above, so this status can't be mistaken for one of
   them. Check that list before adding another. */
#define VI_ERROR_NOPER_PENDING (_VI_ERROR + 0x3FFF0023L)

#define VI_KDATTR_INTF_CAPS _VI_KDATTR(0x01)
#define VI_KDATTR_INTF_LU _VI_KDATTR(0x02)
/* The benchmark sets this with VI_NULL as the object, to 0 and to 2, and puts it back to 0 after
   the timed loop so that the following benchmarks don't run at the higher level. */
#define VI_KDATTR_CHECK_LEVEL _VI_KDATTR(0x03)
/* The sequence steps from 0x03 to 0x05, with no attribute here at 0x04. Programs compile these
   numbers in, so existing ones must keep their values; the first number after the last entry is
   0x12. */
#define VI_KDATTR_GEN_TRIG _VI_KDATTR(0x05)
#define VI_KDATTR_GEN_SRQ _VI_KDATTR(0x06)
#define VI_KDATTR_GEN_SIGP _VI_KDATTR(0x07)
#define VI_KDATTR_MAP_WINDOWS _VI_KDATTR(0x08)
#define VI_KDATTR_TOVL_ID _VI_KDATTR(0x09)
#define VI_KDATTR_HW_TYPE _VI_KDATTR(0x0A)
#define VI_KDATTR_A16_WINDOWS _VI_KDATTR(0x0B)
#define VI_KDATTR_A24_WINDOWS _VI_KDATTR(0x0C)
#define VI_KDATTR_A32_WINDOWS _VI_KDATTR(0x0D)
#define VI_KDATTR_A16_WIN_SIZE _VI_KDATTR(0x0E)
#define VI_KDATTR_A24_WIN_SIZE _VI_KDATTR(0x0F)
#define VI_KDATTR_A32_WIN_SIZE _VI_KDATTR(0x10)
#define VI_KDATTR_MAP_SHARING _VI_KDATTR(0x11)

/* The 20-byte space records of a MEMACC resource (five 32-bit values:
 * 0, 1 for the local space else 0, window count, 0x10000, window size). */
#define VI_ATTR_A16_SPC_INFO (0xBFFF0042UL)
/* Reading a record needs five ViUInt32 in a row (5 x 4 = 20 bytes), because viGetAttribute can't
   see how large the target is. These codes stand outside the _VI_KDATTR range and carry the 0xBFFF
   prefix of the attributes that return a block. */
#define VI_ATTR_A24_SPC_INFO (0xBFFF0043UL)
#define VI_ATTR_A32_SPC_INFO (0xBFFF0044UL)

#endif
