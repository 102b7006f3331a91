/* The hardware-check device "\\.\HwcDev" of hwprb32.sys: its request codes
 * and records, shared by the driver, its user-mode library libhwprb32.so
 * and the configuration side.
 *
 * Every request is one device control, METHOD_BUFFERED, whose input and
 * output are the same record: the input length must equal the record's
 * size and the output length be at least that, else the request answers
 * STATUS_INVALID_PARAMETER (0xC000000D); an unknown code answers
 * STATUS_NOT_IMPLEMENTED (0xC0000002).  Records are little-endian; the
 * fields below are at the offsets their comments give.  On success a
 * request returns its record's size in bytes (the write requests 0). */
#ifndef NT_HWPRB_HWPRB_RECORDS_H
#define NT_HWPRB_HWPRB_RECORDS_H

#include <stdint.h>

/* The device: type 0x9C41, not exclusive. */
#define HWC_DEVICE_TYPE 0x9C41u
#define HWC_DEVICE_NAME "HwcDev" /* opened as "\\.\HwcDev" */

/* CTL_CODE(0x9C41, function, METHOD_BUFFERED, FILE_ANY_ACCESS). */
#define HWC_CODE(function) ((HWC_DEVICE_TYPE << 16) | ((uint32_t)(function) << 2))
#define HWC_IOCTL_READ_PORT_8 HWC_CODE(0x900)  /* 0x9C412400 */
#define HWC_IOCTL_READ_PORT_16 HWC_CODE(0x901) /* 0x9C412404 */
#define HWC_IOCTL_READ_PORT_32 HWC_CODE(0x902) /* 0x9C412408 */
#define HWC_IOCTL_WRITE_PORT_8 HWC_CODE(0x910)  /* 0x9C412440 */
#define HWC_IOCTL_WRITE_PORT_16 HWC_CODE(0x911) /* 0x9C412444 */
#define HWC_IOCTL_WRITE_PORT_32 HWC_CODE(0x912) /* 0x9C412448 */
#define HWC_IOCTL_IRQ_CHECK HWC_CODE(0x913)       /* 0x9C41244C */
#define HWC_IOCTL_FIND_PNP HWC_CODE(0x914)        /* 0x9C412450 */
#define HWC_IOCTL_IS_QBX HWC_CODE(0x915)          /* 0x9C412454 */
#define HWC_IOCTL_OVU_ZELPH_FOUND HWC_CODE(0x916) /* 0x9C412458 */
#define HWC_IOCTL_FIND_PCI HWC_CODE(0x917)        /* 0x9C41245C */

/* Address spaces of the port records. */
#define HWC_SPACE_MEMORY 0u
#define HWC_SPACE_IO 1u

/* Read and write of one port or memory location, 12 bytes.  address:
 * the ISA bus address (bus 0); space: HWC_SPACE_IO an I/O port, any
 * other value memory (mapped for the width and unmapped again).  value:
 * the value read or to write, in the request's width (1, 2 or 4 bytes from
 * +8; a byte or 16-bit read leaves the record's other bytes as sent).  A
 * read whose address does not translate or map answers 0; such a write
 * does nothing.  Both answer success. */
typedef struct hwc_port_record {
    uint32_t address; /* +0 in */
    uint32_t space;   /* +4 in */
    uint32_t value;   /* +8 out (read) or in (write) */
} hwc_port_record;

/* Whether an interrupt line is free, 8 bytes: the driver claims the ISA
 * line (latched, driver-exclusive) in the system's resource map, reads
 * the conflict flag and gives the claim back at once. */
typedef struct hwc_irq_record {
    uint32_t line; /* +0 in */
    uint32_t free; /* +4 out: 1 free, 0 held by another driver */
} hwc_irq_record;

/* The ISA Plug and Play card of a card number, 12 bytes: its identifier
 * (serial identifier bytes 0-3 as b0 << 24 | b1 << 16 | b2 << 8 | b3) and
 * serial (bytes 4-7 as b4 | b5 << 8 | b6 << 16 | b7 << 24); both all ones
 * when no card has the number, both 0 when no read port was usable. */
typedef struct hwc_pnp_record {
    uint32_t card_number; /* +0 in */
    uint32_t identifier;  /* +4 out */
    uint32_t serial;      /* +8 out */
} hwc_pnp_record;

/* The embedded controller's hardware type, 12 bytes: +8 the 16-bit type
 * (0 on a machine that is none); bytes 0-7 and 10-11 are not written. */
typedef struct hwc_qbx_record {
    uint32_t unused0;        /* +0 */
    uint32_t unused4;        /* +4 */
    uint16_t hardware_type;  /* +8 out */
    uint16_t unused10;       /* +10 */
} hwc_qbx_record;

/* Whether an expansion slot holds the GPIB chip module of an instance
 * (0-3), 12 bytes: the instance at +8 in, the answer (1 found, 0 not) at
 * +8 out; bytes 0-7 are not read or written. */
typedef struct hwc_module_record {
    uint32_t unused0;  /* +0 */
    uint32_t unused4;  /* +4 */
    uint32_t instance; /* +8 in; out 1 found, 0 not */
} hwc_module_record;

/* The PCI search, 24 bytes.  In: the position to resume after (bus,
 * device; (0, 0) to start) and the identifiers sought.  The search reads
 * function 0 of every position after it, bus 0-7 and device 0-31 in order,
 * and ends at the first header whose vendor, device and subsystem word
 * (header offset 0x2C) equal the record's: vendor the card's again, the
 * position the card's, serial_word the 32 bits read from the card's serial
 * configuration memory.  A scan that ends without one: vendor
 * HWC_PCI_NOT_FOUND, position (8, 32); a bus that does not exist:
 * vendor HWC_PCI_NO_BUS at the position reached.  serial_word is 0 then. */
#define HWC_PCI_NOT_FOUND 99u
#define HWC_PCI_NO_BUS 55u
#define HWC_PCI_BUSES 8u
#define HWC_PCI_DEVICES 32u
typedef struct hwc_pci_record {
    uint32_t bus;         /* +0 in and out */
    uint32_t device;      /* +4 in and out */
    uint32_t vendor;      /* +8 in and out */
    uint32_t device_id;   /* +12 in and out */
    uint32_t subsystem;   /* +16 in and out */
    uint32_t serial_word; /* +20 out */
} hwc_pci_record;

#ifdef __cplusplus
static_assert(sizeof(hwc_port_record) == 12, "record size");
static_assert(sizeof(hwc_irq_record) == 8, "record size");
static_assert(sizeof(hwc_pnp_record) == 12, "record size");
static_assert(sizeof(hwc_qbx_record) == 12, "record size");
static_assert(sizeof(hwc_module_record) == 12, "record size");
static_assert(sizeof(hwc_pci_record) == 24, "record size");
#endif

#endif
