// Busward, the bus kernel driver of the embedded VXI controller: device
// "\Device\BUSWARD" ("\\.\BUSWARD"), one device control per request whose
// control code is the request's function code and whose record is both
// input and output (embvxi/busward_records.h).
//
// Contract of each request: the input and output buffers must both hold
// the record's fixed size, else the call fails (STATUS_INVALID_PARAMETER);
// an unknown code fails with STATUS_INVALID_DEVICE_REQUEST.  A call that
// succeeds writes the whole record back (Information = its size) with the
// status word.  Driver session handles belong to the process that opened
// them (the request's process, PsGetCurrentProcessId); another process's
// handle is QBX_INV_SESSION.  Requests run under the driver mutex at
// PASSIVE_LEVEL; request 45 stays pending until a delivery notice, the
// end of delivery (request 46 with 0) or a cancel.  The state of a process
// (sessions, bus lock, event area) ends with the cleanup of its handle: the
// bus library keeps one handle a process.
#pragma once

#include "nthost/ntkernel.h"

extern "C" NTSTATUS busward_driver_entry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);
