// The base forms of the I/O and search operations: none is supported.
#include "kdvisa/errlog.h"
#include "kdvisa/session.h"

// Refuses each I/O, trigger, formatted, register, memory and search operation by handing
// VI_ERROR_NSUP_OPER and the operation's name to errLog and returning its result. The parameters
// are unnamed because no body reads them: arguments are not checked, and nothing is written
// through an output pointer. Callers must therefore test the status before they use any count,
// handle or data. No body touches the session's state or calls another operation.
ViStatus Session::read(ViBuf, ViUInt32, ViUInt32 *) { return errLog(VI_ERROR_NSUP_OPER, "Session::read"); }
// No job is started and the ViJobId is not written, so after this status the caller has no job to
// wait for or terminate.
ViStatus Session::readAsync(ViBuf, ViUInt32, ViJobId *) { return errLog(VI_ERROR_NSUP_OPER, "Session::readAsync"); }
ViStatus Session::write(ViConstBuf, ViUInt32, ViUInt32 *) { return errLog(VI_ERROR_NSUP_OPER, "Session::write"); }
ViStatus Session::writeAsync(ViConstBuf, ViUInt32, ViJobId *) { return errLog(VI_ERROR_NSUP_OPER, "Session::writeAsync"); }
// Gives the same status for every job id, in keeping with the asynchronous forms here, which hand
// none out.
ViStatus Session::terminate(ViUInt16, ViJobId) { return errLog(VI_ERROR_NSUP_OPER, "Session::terminate"); }
ViStatus Session::mapTrigger(char *, ViUInt16, ViUInt16) { return errLog(VI_ERROR_NSUP_OPER, "Session::,mapTrigger"); }
ViStatus Session::unmapTrigger(char *) { return errLog(VI_ERROR_NSUP_OPER, "Session::unmapTrigger"); }
ViStatus Session::assertTrigger(ViUInt16) { return errLog(VI_ERROR_NSUP_OPER, "Session::assertTrigger"); }
// The status word keeps what the caller had in it: a variable preset to 0 still reads 0, which
// only the returned status tells apart from a device with no bits set.
ViStatus Session::readSTB(ViUInt16 *) { return errLog(VI_ERROR_NSUP_OPER, "Session::readSTB"); }
ViStatus Session::clear() { return errLog(VI_ERROR_NSUP_OPER, "Session::clear"); }
ViStatus Session::setBuf(ViUInt16, ViUInt32) { return errLog(VI_ERROR_NSUP_OPER, "Session::setBuf"); }
// The format is not parsed and the argument list is not consumed, so even a malformed format gets
// this status.
ViStatus Session::vPrintf(ViConstString, ViVAList) { return errLog(VI_ERROR_NSUP_OPER, "Session::vPrintf"); }
ViStatus Session::vScanf(ViConstString, ViVAList) { return errLog(VI_ERROR_NSUP_OPER, "Session::vScanf"); }
// Not built from vPrintf and vScanf: supplying those two does not make this one work.
ViStatus Session::vQueryf(ViConstString, ViConstString, ViVAList) { return errLog(VI_ERROR_NSUP_OPER, "Session::vQueryf"); }
ViStatus Session::flush(ViUInt16) { return errLog(VI_ERROR_NSUP_OPER, "Session::flush"); }
// Does not pass on to in8 to in64 by width, so a session type that supplies those must supply this
// one too.
ViStatus Session::in(ViUInt16, ViBusAddress, ViUInt16, ViUInt8 *) { return errLog(VI_ERROR_NSUP_OPER, "Session::in"); }
ViStatus Session::in8(ViUInt16, ViBusAddress, ViUInt8 *) { return errLog(VI_ERROR_NSUP_OPER, "Session::in8"); }
ViStatus Session::in16(ViUInt16, ViBusAddress, ViUInt16 *) { return errLog(VI_ERROR_NSUP_OPER, "Session::in16"); }
ViStatus Session::in32(ViUInt16, ViBusAddress, ViUInt32 *) { return errLog(VI_ERROR_NSUP_OPER, "Session::in32"); }
ViStatus Session::in64(ViUInt16, ViBusAddress, ViUInt64 *) { return errLog(VI_ERROR_NSUP_OPER, "Session::in64"); }
ViStatus Session::out(ViUInt16, ViBusAddress, ViUInt16, ViUInt8 *) { return errLog(VI_ERROR_NSUP_OPER, "Session::out"); }
ViStatus Session::out8(ViUInt16, ViBusAddress, ViUInt8) { return errLog(VI_ERROR_NSUP_OPER, "Session::out8"); }
ViStatus Session::out16(ViUInt16, ViBusAddress, ViUInt16) { return errLog(VI_ERROR_NSUP_OPER, "Session::out16"); }
ViStatus Session::out32(ViUInt16, ViBusAddress, ViUInt32) { return errLog(VI_ERROR_NSUP_OPER, "Session::out32"); }
ViStatus Session::out64(ViUInt16, ViBusAddress, ViUInt64) { return errLog(VI_ERROR_NSUP_OPER, "Session::out64"); }
// A length of 0 is refused as well, not taken as a move with nothing to do.
ViStatus Session::move(ViUInt16, ViBusAddress, ViUInt16, ViUInt16, ViBusAddress, ViUInt16, ViBusSize) { return errLog(VI_ERROR_NSUP_OPER, "Session::move"); }
ViStatus Session::moveAsync(ViUInt16, ViBusAddress, ViUInt16, ViUInt16, ViBusAddress, ViUInt16, ViBusSize, ViJobId *) { return errLog(VI_ERROR_NSUP_OPER, "Session::moveAsync"); }
// Refused as a whole, with no loop over in8, so there is never a partly filled buffer.
ViStatus Session::moveIn8(ViUInt16, ViBusAddress, ViBusSize, ViUInt8 *) { return errLog(VI_ERROR_NSUP_OPER, "Session::moveIn8"); }
ViStatus Session::moveIn16(ViUInt16, ViBusAddress, ViBusSize, ViUInt16 *) { return errLog(VI_ERROR_NSUP_OPER, "Session::moveIn16"); }
ViStatus Session::moveIn32(ViUInt16, ViBusAddress, ViBusSize, ViUInt32 *) { return errLog(VI_ERROR_NSUP_OPER, "Session::moveIn32"); }
ViStatus Session::moveOut8(ViUInt16, ViBusAddress, ViBusSize, ViUInt8 *) { return errLog(VI_ERROR_NSUP_OPER, "Session::moveOut8"); }
ViStatus Session::moveOut16(ViUInt16, ViBusAddress, ViBusSize, ViUInt16 *) { return errLog(VI_ERROR_NSUP_OPER, "Session::moveOut16"); }
ViStatus Session::moveOut32(ViUInt16, ViBusAddress, ViBusSize, ViUInt32 *) { return errLog(VI_ERROR_NSUP_OPER, "Session::moveOut32"); }
// The mapped address is not set, so the caller has nothing to pass to the peek and poke calls or
// to unmap.
ViStatus Session::mapAddress(ViUInt16, ViBusAddress, ViBusSize, ViBoolean, ViAddr, ViAddr *) { return errLog(VI_ERROR_NSUP_OPER, "Session::mapAddress"); }
ViStatus Session::unmapAddress() { return errLog(VI_ERROR_NSUP_OPER, "Session::unmapAddress"); }
// The address is never dereferenced here, so a null or stale one gives the error status and no
// access fault.
ViStatus Session::peek(ViAddr, ViUInt16, ViUInt8 *) { return errLog(VI_ERROR_NSUP_OPER, "Session::peek"); }
ViStatus Session::peek8(ViAddr, ViUInt8 *) { return errLog(VI_ERROR_NSUP_OPER, "Session::peek8"); }
ViStatus Session::peek16(ViAddr, ViUInt16 *) { return errLog(VI_ERROR_NSUP_OPER, "Session::peek16"); }
ViStatus Session::peek32(ViAddr, ViUInt32 *) { return errLog(VI_ERROR_NSUP_OPER, "Session::peek32"); }
ViStatus Session::peek64(ViAddr, ViUInt64 *) { return errLog(VI_ERROR_NSUP_OPER, "Session::peek64"); }
ViStatus Session::poke(ViAddr, ViUInt16, ViUInt8 *) { return errLog(VI_ERROR_NSUP_OPER, "Session::poke"); }
ViStatus Session::poke8(ViAddr, ViUInt8) { return errLog(VI_ERROR_NSUP_OPER, "Session::poke8"); }
ViStatus Session::poke16(ViAddr, ViUInt16) { return errLog(VI_ERROR_NSUP_OPER, "Session::poke16"); }
ViStatus Session::poke32(ViAddr, ViUInt32) { return errLog(VI_ERROR_NSUP_OPER, "Session::poke32"); }
ViStatus Session::poke64(ViAddr, ViUInt64) { return errLog(VI_ERROR_NSUP_OPER, "Session::poke64"); }
// The offset is not written and must not be given to memFree after this status.
ViStatus Session::memAlloc(ViBusSize, ViBusAddress *) { return errLog(VI_ERROR_NSUP_OPER, "Session::memAlloc"); }
ViStatus Session::memFree(ViBusAddress) { return errLog(VI_ERROR_NSUP_OPER, "Session::memFree"); }
// No Find is created and the match count is not set to 0, so "not supported" must be told from
// "nothing found" by the status.
ViStatus Session::findRsrc(ViConstString, Find **, ViUInt32 *, char *) { return errLog(VI_ERROR_NSUP_OPER, "Session::findRsrc"); }
// No Session is made and the output pointer keeps its old value, so the caller has nothing to
// close.
ViStatus Session::open(ViConstRsrc, ViAccessMode, ViUInt32, Session **) { return errLog(VI_ERROR_NSUP_OPER, "Session::open"); }
