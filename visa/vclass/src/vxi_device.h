// The VXI device record of a VXI or GPIB-VXI INSTR resource and the check
// every register and memory access of its sessions passes first.
#pragma once

#include "visa.h"

struct VxiDevRecord {
    ViUInt16 manfId = 0;
    ViUInt16 modelCode = 0;
    ViUInt16 devClass = 0;
    ViUInt16 memSpace = VI_A16_SPACE;  // VI_A16_SPACE, VI_A24_SPACE or VI_A32_SPACE
    ViUInt32 memBase = 0;
    ViUInt32 memSize = 0;
    ViInt16 slot = -1;
    ViInt16 mainframeLa = -1;
    ViInt16 cmdrLa = -1;
    ViInt16 immediateServ = 0;
    ViInt16 gpibPrimary = -1;
    ViInt16 gpibSecondary = -1;  // -1: none
    ViUInt32 a16Base = 0;        // 0xC000 + 64 * logical address
};

// The absolute bus address of length bytes at a device-relative offset
// (space 0: the offset as it stands).  VI_ERROR_NSUP_ALIGN_OFFSET (not
// logged) for an offset that is not a multiple of the width (0:
// VI_ERROR_INV_WIDTH); in A16 an offset of 64 or more VI_ERROR_INV_OFFSET
// and an end past 64 VI_ERROR_INV_LENGTH; in A24 and A32 a space other
// than the device's VI_ERROR_INV_SPACE, an offset at or past its size
// VI_ERROR_INV_OFFSET, an end past it VI_ERROR_INV_LENGTH; any other space
// VI_ERROR_INV_SPACE.  Failures of the space rules are logged with
// "<who>::adjustAndCheckOffset:".
ViStatus adjustAndCheckOffset(const VxiDevRecord &dev, ViUInt16 space, ViBusAddress offset, ViBusSize length,
                              ViUInt16 width, ViBusAddress *address, const char *who);

// The device attributes both INSTR resources read from the record:
// VI_ATTR_MANF_ID, VI_ATTR_MODEL_CODE, VI_ATTR_MEM_SPACE (16 bit),
// VI_ATTR_MEM_BASE, VI_ATTR_MEM_SIZE (ViBusAddress, ViBusSize),
// VI_ATTR_SLOT, VI_ATTR_MAINFRAME_LA, VI_ATTR_CMDR_LA (16 bit),
// VI_ATTR_IMMEDIATE_SERV (ViBoolean) and VI_ATTR_VXI_LA (la).  False for
// any other attribute.
bool vxiDevAttribute(const VxiDevRecord &dev, ViInt16 la, ViAttr attribute, void *value);

// The interface number of a resource name: the decimal number after its
// first non-digit characters ("GPIB-VXI2::24::INSTR": 2).
int intfNumberOf(const char *rsrcName);
