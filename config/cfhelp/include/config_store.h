/* The configuration store: the key tree under config_root that the
 * configuration tool writes and every other component reads, and the
 * small routines that open, read, write and delete parts of it. */
#ifndef KDIO_CONFIG_STORE_H
#define KDIO_CONFIG_STORE_H

#include <stdint.h>

#include "winhost/registry.h"

/* config_root, below HKEY_LOCAL_MACHINE. */
#define CONFIG_ROOT "SOFTWARE\\Korvane-Dulcett\\TOVL\\CurrentVersion"

#define INTERFACE_TABLE_SIZE 300
#define INTERFACE_ARGS 16
#define INTERFACE_ARG_LEN 20

/* One INTF entry as a reader sees it.  The argument pointers point into the
 * reader's own storage and stay valid until that reader runs again. */
typedef struct interface_entry {
    int32_t logical_unit; /* -1: no logical unit */
    char name[32];
    char driver_name[32];
    int32_t unfilled;  /* no reader fills it */
    int32_t intftype;  /* 0 in records of the interface table */
    int32_t param1;    /* template position 4 */
    int32_t param2;    /* template position 5 */
    char *args[INTERFACE_ARGS];
    char visa_name[32];
} interface_entry;

#ifdef __cplusplus
extern "C" {
#endif

/* The routines report only by their result: the readers fall back to their
 * default, the writers answer 0.  Missing keys and values are normal.  A
 * section is a key path below config_root ("INTF3", "Aliases",
 * "INTF7\VISADev"); texts are zero-terminated.  No routine keeps a key open
 * between calls or takes a lock of its own: the store's file is the only
 * state shared across processes (its writers lock it), and within a
 * process the cached base folder and the interface table are shared, the
 * table's cursor is per thread.  None of them waits on anything but the
 * store's own file lock. */

/* The installation folder: the text value BaseDir of config_root, read
 * once per process (at most 259 characters) and kept; "." when the key or
 * the value cannot be read, also for every later call.  Never null; the
 * text is static. */
const char *get_base_dir(void);
/* The value as a decimal number (leading blanks skipped, conversion ends
 * at the first non-digit, so "0x10" gives 0); def when section or
 * value_name is null, the key or value is missing, or the value does not
 * fit in 16 bytes. */
int read_tovl_config_int(const char *section, const char *value_name, int def);
/* Reads the value into dest (dest_size bytes, its type not checked) and
 * returns its stored size in bytes, terminator included.  When the key or
 * value is missing or the value is larger than dest, copies def (cut to
 * dest_size - 1 characters, terminated) and returns the length of that
 * text.  Returns 0 and leaves dest alone when section, value_name, def or
 * dest is null or dest_size is not positive. */
int read_tovl_config(const char *section, const char *value_name, const char *def, char *dest, int dest_size);
/* Stores text as a string value (strlen + 1 bytes) in section, creating
 * the section and missing keys above it (an empty or null section is
 * config_root itself); a null text deletes the value.  1 when done, 0 when
 * config_root cannot be opened, the section cannot be made, or the store
 * or delete fails (deleting a missing value fails). */
int update_tovl_config(const char *section, const char *value_name, const char *text);
/* Writes into dest (at least 8 bytes) the first "INTF<n>", n 0 to 300, that
 * does not exist and returns 1; the empty text and 0 when all exist or
 * dest is null.  It reserves nothing: two callers that ask before either
 * writes get the same name. */
int get_available_intf_section(char *dest);
/* Deletes section below config_root with all its subkeys; 1 once
 * config_root is open (also when the section does not exist), else 0. */
int generic_delete_interface_entry(const char *section);
/* Deletes subkey of parent with all its subkeys, child first; 1 when the
 * subkey could be opened, else 0 (also for a null or empty name, which
 * would name parent itself).  A subkey that cannot be deleted ends the
 * walk instead of repeating it. */
int delete_key_tree(HKEY parent, const char *subkey);
/* An unsigned number: leading blanks and tabs skipped; "0x" hexadecimal,
 * "0b" binary, any other leading "0" octal, else decimal; conversion ends
 * at the first character outside the base ("0X1F" gives 0).  0 for null. */
uint32_t parse_number(const char *text);
/* The operating system the suite sees (KDIO_OS_VERSION): 1 Windows NT, 2
 * Windows 95 family, 3 Win32s. */
int get_platform(void);

/* The interface table: every INTF entry (INTF0 to INTF299) read through its
 * driver's parameter template, cached for the process.  Call
 * load_interface_table, then open_interface_table, next_interface_entry
 * until it gives 0, and close_interface_table.  Several threads may walk
 * the table at once (each has its own cursor), but none may load it
 * meanwhile. */
/* (Re)reads the entries; an entry without Interface, template or a logical
 * unit starting with a digit is left out. */
void load_interface_table(void);
/* Sets the calling thread's cursor to the first record; returns 1 (the
 * handle that next_interface_entry ignores). */
int open_interface_table(void);
/* Fills entry with the record under the cursor and advances it: 1, or 0 at
 * the end (and for a null entry).  The argument pointers point into the
 * table and stay valid until the next load. */
int next_interface_entry(int handle, interface_entry *entry);
/* Sets the calling thread's cursor back to the first record. */
void close_interface_table(void);

#ifdef __cplusplus
}
#endif

#endif
