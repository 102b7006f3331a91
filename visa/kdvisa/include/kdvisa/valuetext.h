// The VPP-4.3 names of attribute values, for dumps and tools.  Each
// function returns a constant text: the name of the value, or a text in
// angle brackets for a value that has none.  Any thread.
#pragma once

#include "visa.h"

extern "C" {

// The value is taken as an unsigned 16-bit number ...
const char *ioProtToString(ViUInt32 value);
const char *memSpaceToString(ViUInt32 value);
const char *bufModeToString(ViUInt32 value);
const char *winAccessToString(ViUInt32 value);
const char *tmoUnitToString(ViUInt32 value);
const char *viBoolToString(ViUInt32 value);
const char *viBusTypeToString(ViUInt32 value);
const char *returnModeToString(ViUInt32 value);
const char *byteOrderToString(ViUInt32 value);
const char *accessPrivToString(ViUInt32 value);
// ... and here as a signed one (VI_TRIG_SW is -1).
const char *trigIdToString(ViInt32 value);

// Buffer sizes termCharToString and tmoToString need at most.
#define KD_TERMCHAR_TEXT 16
#define KD_TMO_TEXT 24
// "'A'" for a printable character, "'\n'" and "'\r'" (backslash and
// letter) for line feed and carriage return, "'.' (0x7)" for any other.
// buffer holds KD_TERMCHAR_TEXT bytes; returns it.
char *termCharToString(char c, char *buffer);
// "VI_TMO_IMMEDIATE", "VI_TMO_INFINITE" or the decimal milliseconds;
// buffer holds KD_TMO_TEXT bytes; returns it.
char *tmoToString(ViUInt32 value, char *buffer);
// Bytes and bits of a width code (1, 2, 4 or 8); 0 for any other value.
int byteWidth(ViUInt32 width);
int bitWidth(ViUInt32 width);

}  // extern "C"
