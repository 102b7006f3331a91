/* The card-driver shell shared by the card drivers: the driver entry that
 * creates the numbered devices and the log device, reads the card table
 * from the service key and sets the cards up; the dispatch routine that
 * runs every request under the one driver mutex; and the entries that hand
 * a request to its handle's session (pk_k).
 *
 * A card driver image links this shell with the backbone and defines
 * pil_build, its three build constants.
 *
 * Contexts and locks: DriverEntry runs once on the host's loading thread;
 * PilDispatch on the caller's host thread at PASSIVE_LEVEL; pil_open to
 * pil_ioctl only inside PilDispatch, holding the driver mutex. */
#ifndef O_WINNT_PIL_SHELL_H
#define O_WINNT_PIL_SHELL_H

#include <stdint.h>

#include "nthost/ntkernel.h"
#include "o_winnt/pil_records.h"
#include "x_backbo/cards.h"

class pk_k;
class arch_driver;

/* What tells one card driver from another. */
struct pil_build_info {
    const char *prefix;        // device prefix ("isagpib"): at most 39 characters
    int32_t bus_type;          // of its cards: 2 EISA/ISA, 6 PCI
    pil_card_factory factory;  // the card factory, called with a logical unit
};
/* Defined by the driver image. */
extern const pil_build_info pil_build;

#define PIL_DEVICES 200
#define PIL_DEVICE_TYPE 0x9C40
#define PIL_LOG_INDEX (-1)

/* The NT entry: 200 exclusive numbered devices "\Device\<prefix>000" to
 * "199" with their "\DosDevices\" links, the log device "<prefix>LOG", the
 * driver mutex, pil_one_time_init, then PilGetConfigInfo.  An allocation
 * failure answers STATUS_INSUFFICIENT_RESOURCES (0xC000009A); a device
 * that cannot be made, its own status. */
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path);

/* Create, close, read, write and device control of every device. */
NTSTATUS PilDispatch(PDEVICE_OBJECT device, PIRP irp);

/* Fills the card table from the service key's subkeys (at most 32, the
 * values "BusAddr", "IntfType", "Location", "LogicalUnit", "HwArg0" to
 * "HwArg5" in that order, a missing one or one that is not a DWORD ending
 * the subkey), then pil_cards_init. */
NTSTATUS PilGetConfigInfo(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path);

/* Initialises the OS layer and builds the architecture driver, unless
 * pil_arch is already there. */
void pil_one_time_init();
/* Builds this driver's architecture driver: null when out of memory.
 * Defined by the architecture layer (a_winnt); a test image may define its
 * own. */
arch_driver *pil_new_arch();
/* Sets up the cards of bus types 2 and 6 through the architecture
 * driver's buses. */
void pil_cards_init();

/* The entries: NT statuses (pil2nterr of the ierrno).  index 0..199 is a
 * numbered device, -1 the log device. */
NTSTATUS pil_open(int index);
NTSTATUS pil_close(int index);
NTSTATUS pil_read(int index, void *buffer, uint32_t length, uint32_t &count);
NTSTATUS pil_write(int index, void *buffer, uint32_t length, uint32_t &count);
/* record: the request's system buffer, in_length and out_length its input
 * and output lengths. */
NTSTATUS pil_ioctl(int index, uint32_t code, void *record, uint32_t in_length, uint32_t out_length);

/* The handle table: the session of each open numbered device, or null. */
extern pk_k *pil_handles[PIL_DEVICES];
/* The numbered devices (for their DPCs) and the log device. */
extern PDEVICE_OBJECT pil_devices[PIL_DEVICES];
extern PDEVICE_OBJECT pil_log_device;
/* The driver mutex held around every request. */
PKMUTEX pil_driver_mutex();
/* Each numbered device's DPC, which completes its handle's signal
 * request; set up by pil_os_init. */
extern KDPC pil_device_dpcs[PIL_DEVICES];

#endif
