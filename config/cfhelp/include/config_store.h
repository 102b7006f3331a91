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

const char *get_base_dir(void);
int read_tovl_config_int(const char *section, const char *value_name, int def);
int read_tovl_config(const char *section, const char *value_name, const char *def, char *dest, int dest_size);
int update_tovl_config(const char *section, const char *value_name, const char *text);
int get_available_intf_section(char *dest);
int generic_delete_interface_entry(const char *section);
int delete_key_tree(HKEY parent, const char *subkey);
uint32_t parse_number(const char *text);
int get_platform(void);

void load_interface_table(void);
int open_interface_table(void);
int next_interface_entry(int handle, interface_entry *entry);
void close_interface_table(void);

#ifdef __cplusplus
}
#endif

#endif
