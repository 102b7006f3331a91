/* ZRDBW32 (libzrdbw32.so): the embedded controller's device database.
 *
 * The library reads the database file "DB\RESRCMGR" under the package
 * folder (PLOVDIR, else "C:\DRAVMONT"; then the same with DRAVMONTE) once,
 * when a process loads it, and builds its device list: VXI devices with
 * four configuration registers read from the bus through vxibus32 (which
 * it loads first), GPIB and network devices.  The load is refused when the
 * bus library cannot be loaded or the list cannot be built.
 *
 * Every query returns a 16-bit status in the bus library's numbering:
 * QBX_SUCCESS, QBX_INV_ATTR (9) an attribute the device does not have,
 * QBX_INV_GPA (16), QBX_INV_NAME (21) no device of that name, QBX_INV_PTR
 * (22) a missing argument, QBX_NO_DATA (37) a value the database does not
 * know, QBX_NO_DEVICE (38), QBX_OS_ERROR (39) no readable file, or the bus
 * status of a failed live register read (outputs then unwritten).  Names
 * are compared without ASCII case; where several records match, the later
 * one in the file wins.  Name outputs hold 16 bytes (15 characters and
 * the zero), text outputs 256.  The queries take no lock and may be called
 * from any thread; the live reads go through the bus library. */
#ifndef ZRDB_H
#define ZRDB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZRDB_API __attribute__((visibility("default")))
#define ZRDB_NAME_SIZE 16
#define ZRDB_TEXT_SIZE 256

typedef int16_t ZRDB_STATUS;

/* The name of the first VXI device with that unique logical address. */
ZRDB_API ZRDB_STATUS ZrdbGetNmByULA(int16_t ula, char *name);
/* The first GPIB device at primary 0-30 and secondary -1 (none) or 0-30. */
ZRDB_API ZRDB_STATUS ZrdbGetNmByGPA(int16_t primary, int16_t secondary, char *name);
/* The first network device with that address text (without case). */
ZRDB_API ZRDB_STATUS ZrdbGetNmByNA(const char *address, char *name);
/* Numeric attribute id of a device: VXI 1-50, GPIB 256 (primary) and 257
 * (secondary). */
ZRDB_API ZRDB_STATUS ZrdbGetNumAttr(const char *name, int16_t id, int32_t *value);
/* Boolean attribute id 0-31 of a VXI device: 0 or 1. */
ZRDB_API ZRDB_STATUS ZrdbGetBoolAttr(const char *name, int16_t id, int16_t *value);
/* Text attribute: VXI 0 commander, 1 make, 2 model, 3 the slot-0 device of
 * its bus; NET 512 the address.  A missing text is "". */
ZRDB_API ZRDB_STATUS ZrdbGetStrAttr(const char *name, int16_t id, char *text);
/* Any key of the device's record, read from the file at the call. */
ZRDB_API ZRDB_STATUS ZrdbGetArbAttr(const char *name, const char *key, char *text);

#ifdef __cplusplus
}
#endif

#endif
