/* The simulated PC (libkdsim_pc.so): the machine the kernel host's card
 * drivers run on.  It lives in the process of the kernel host (the daemon
 * kdkernelhost builds it from the bench file before the boot drivers
 * load; an in-process host or a test builds one with kdsim_pc_build) and
 * gives the host's HAL its port space, ISA memory, PCI configuration space
 * and interrupt controller (nthost/host.h, the simulated PC section).
 * Drivers reach it only through the HAL and the register accessor
 * (READ_PORT_*, READ_REGISTER_*, HalGetBusData, IoConnectInterrupt ...);
 * the card models of sim/ reach it through this header.
 *
 * The machine:
 *  - Port space 0-0xFFFF.  A model claims a port range with read and write
 *    callbacks; byte, word and dword accesses reach it with bits 8, 16 or
 *    32 (a word string, READ/WRITE_PORT_BUFFER_USHORT, is repeated 16-bit
 *    accesses).  Unclaimed ports read all ones (0xFF a byte) and drop
 *    writes.  The PC holds 0xCF8-0xCFF itself (PCI mechanism 1).
 *  - ISA memory: one memory file of the first 16 MB of physical addresses.
 *    The BIOS area 0xF0000-0xFFFFF (64 KB) is always there; it holds the
 *    reset vector (EA 5B E0 00 F0 at 0xFFFF0), the BIOS date "01/01/26" at
 *    0xFFFF5 and the model byte 0xFC at 0xFFFFE, the rest zero.  A model
 *    claims other windows of it (a card's shared memory) or a memory file
 *    of its own at any physical address (a PCI card's BAR).
 *  - PCI configuration space: buses 0-7, devices 0-31, function 0, each a
 *    256-byte header owned by the model that claimed it.  Bus 0 is always
 *    there; a bus above it is there when it or a bus above it has a claimed
 *    device, so a scan that stops at the first missing bus finds every
 *    card.  Reached by HalGetBusData/HalSetBusData and by mechanism 1:
 *    a dword write of 0x80000000 | bus << 16 | device << 11 | function <<
 *    8 | register to 0xCF8, then 0xCFC-0xCFF with any width.  An empty slot
 *    answers 2 bytes 0xFFFF to HalGetBusData and all ones to mechanism 1; a
 *    missing bus 0 bytes and all ones.
 *  - The interrupt controller: lines 0-15, the line number being the
 *    vector HalGetInterruptVector gives.  An ISA line is edge-triggered and
 *    exclusive (one model claims it); a PCI line is level-triggered and
 *    shared (any number of PCI models claim it; it is asserted while any of
 *    them asserts it).  See "Interrupt lines" for the delivery rules.
 *  - The resource map: what the PC, its cards and the machine's other
 *    system drivers hold; see "The resource map".
 *
 * One PC per process (the host's HAL has one machine).  Every function is
 * thread-safe; the callbacks a model gives are called without any lock of
 * the PC held unless their comment says otherwise.  Status codes are
 * KDSIM_PC_*; no function throws. */
#ifndef KDSIM_PC_H
#define KDSIM_PC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KDSIM_PC_API __attribute__((visibility("default")))

/* Status codes. */
#define KDSIM_PC_OK 0
#define KDSIM_PC_INVALID 1    /* a null, empty or out-of-range argument */
#define KDSIM_PC_CONFLICT 2   /* overlaps a reserved or claimed resource */
#define KDSIM_PC_NO_MEMORY 3  /* the host has no memory (or memory file) left */
#define KDSIM_PC_EXISTS 4     /* this process has a PC / a model of the name */
#define KDSIM_PC_NOT_FOUND 5  /* no such claim, resource or model */
#define KDSIM_PC_HOST 6       /* the kernel host refused the range: something
                                 outside the PC holds it (a test's own) */

/* Buses of a claim; the values of NT's INTERFACE_TYPE. */
#define KDSIM_PC_ISA 1
#define KDSIM_PC_PCI 5

/* Kinds of the resource map's entries. */
#define KDSIM_PC_PORTS 1   /* a port range */
#define KDSIM_PC_LINE 2    /* an interrupt line (first == last) */
#define KDSIM_PC_MEMORY 3  /* a physical memory range */

/* The longest owner text, without its terminator. */
#define KDSIM_PC_OWNER_MAX 63

/* The PC's sizes. */
#define KDSIM_PC_PORT_LIMIT 0x10000u        /* ports 0 - 0xFFFF */
#define KDSIM_PC_ISA_MEMORY 0x1000000u      /* ISA memory: the first 16 MB */
#define KDSIM_PC_BIOS_BASE 0xF0000u
#define KDSIM_PC_BIOS_LENGTH 0x10000u
#define KDSIM_PC_PCI_BUSES 8
#define KDSIM_PC_PCI_DEVICES 32
#define KDSIM_PC_LINES 16
/* A PCI line still asserted after this many deliveries in a row, in none
 * of which any of its devices let go of it, is masked (and one event-log
 * line written): a device no service routine clears would otherwise hold
 * the interrupt thread forever. */
#define KDSIM_PC_LEVEL_STORM 64
/* The most edges an ISA line keeps waiting; edges beyond are dropped (one
 * event-log line each time the count is first reached). */
#define KDSIM_PC_EDGE_LIMIT 0xFFFFu

typedef struct kdsim_pc kdsim_pc;

/* --- Building ------------------------------------------------------------- */

/* Builds the bare PC of this process: the BIOS area, ports 0xCF8-0xCFF,
 * empty PCI buses, the interrupt controller with no line claimed, a
 * resource map holding the PC's own resources (ports 0xCF8-0xCFF, the BIOS
 * memory, line 0 the system timer's and line 2 the cascade's), and installs
 * them in the kernel host of the process (kh_init is not needed first).
 * *out is the PC.  KDSIM_PC_INVALID for a null out, KDSIM_PC_EXISTS when
 * the process has a PC, KDSIM_PC_NO_MEMORY when the memory file cannot be
 * made, KDSIM_PC_HOST when the host holds 0xCF8-0xCFF or the BIOS area for
 * something else (nothing is left installed then). */
KDSIM_PC_API int kdsim_pc_build(kdsim_pc **out);
/* The bare PC with its standard serial ports, then what the bench file
 * says (file: a Windows path under the root, null for
 * C:\KDIO\etc\bench.ini; a file that is not there adds nothing):
 *  - The serial ports, held by the system's serial driver (owner
 *    "Serial", reserved in the map): COM1's ports 0x3F8-0x3FF with line 4
 *    and COM2's 0x2F8-0x2FF with line 3, each a UART's eight registers at
 *    rest (receive 0, the divisor latch 9600 baud while line control bit
 *    7 is set, interrupt identification 0x01, line status 0x60, the
 *    scratch register kept; what is sent goes nowhere).
 *  - [PC] Reserved<anything>=<kind> <first>[-<last>] <owner text>: a
 *    resource another system driver holds, entered in the map (kind port,
 *    irq or memory; numbers decimal or 0x-hexadecimal; the owner the rest
 *    of the line cut to KDSIM_PC_OWNER_MAX, "reserved" when none).
 *    "Reserved1=irq 4 serial port",
 *    "Reserved2=port 0x3F8-0x3FF serial port".
 *  - [PC] EmbeddedController=<hardware type>[,<format>]: the PC is an
 *    embedded controller (kdsim_pc_embedded_install, the block at offset
 *    0xE000, format 0 when none is given).
 *  - A card: any other section with a Bus= value, ISA or PCI, and Model=,
 *    the name of a registered card model (kdsim_pc_register_model), which
 *    is created for it and reads the section's other values.  Sections
 *    without Bus= are not the PC's ([COM1] and the like) and are left
 *    alone.
 * An entry or section that cannot be used (a bad Reserved= value, another
 * Bus= value, no or an unknown model, a model whose create fails or a
 * reservation that conflicts) is written to the event log (source
 * "kdsim_pc") and skipped; the rest goes on.  Answers as kdsim_pc_build. */
KDSIM_PC_API int kdsim_pc_build_bench(const char *file, kdsim_pc **out);
/* Destroys the card models (the newest first), releases every claim and
 * leaves the kernel host without a PC.  Call it once no driver reaches the
 * PC any more (after kh_shutdown, or before drivers load): a model's
 * callbacks may not be called after it.  Null does nothing. */
KDSIM_PC_API void kdsim_pc_destroy(kdsim_pc *pc);
/* The PC of this process, or null. */
KDSIM_PC_API kdsim_pc *kdsim_pc_current(void);

/* --- Card models ----------------------------------------------------------- */

/* A bench card section as its model sees it.  The texts are valid during
 * create only. */
typedef struct kdsim_pc_card {
    const char *section; /* "GPIB0"; also the owner text of its claims */
    const char *file;    /* the bench file, for GetPrivateProfileStringA */
    int bus;             /* KDSIM_PC_ISA or KDSIM_PC_PCI */
} kdsim_pc_card;

/* A kind of card.  create makes one card: it claims the card's resources
 * through the calls below with card->section as the owner and sets
 * *instance; KDSIM_PC_OK, or any other code, after which the PC releases
 * whatever the section claimed (destroy is not called).  destroy ends a
 * card at kdsim_pc_destroy, before its claims are released (it may release
 * them itself).  Both are called with no lock of the PC held. */
typedef struct kdsim_pc_model {
    const char *name; /* Model= of the bench, compared without case */
    int (*create)(kdsim_pc *pc, const kdsim_pc_card *card, void **instance);
    void (*destroy)(void *instance);
} kdsim_pc_model;
/* Adds a kind of card for the benches built from now on (the table is
 * copied).  KDSIM_PC_INVALID for a null model, name or function or an
 * empty name, KDSIM_PC_EXISTS for a name registered already. */
KDSIM_PC_API int kdsim_pc_register_model(const kdsim_pc_model *model);

/* --- The resource map ------------------------------------------------------ */

/* Every resource held: the PC's own, the bench's reservations, what the
 * kernel host's drivers report (IoReportResourceUsage: reservations whose
 * owner is "\Driver\<service>" or the device's name, given back when the
 * driver reports an empty list, deletes the device or unloads) and every
 * claim below.  A claim that overlaps a reserved resource or another
 * claim of its kind is refused with KDSIM_PC_CONFLICT; PCI claims of one
 * line share it, and nothing else does.  Probes of later drivers ask it
 * which lines and ports are free. */
typedef struct kdsim_pc_resource {
    int kind;                          /* KDSIM_PC_PORTS, _LINE, _MEMORY */
    uint64_t first, last;              /* inclusive */
    int reserved;                      /* 1: held by a system driver (the
                                          bench or kdsim_pc_reserve), 0: a
                                          claim of a model or the PC */
    int shared;                        /* 1: a PCI claim of a line */
    char owner[KDSIM_PC_OWNER_MAX + 1];
} kdsim_pc_resource;
/* Enters [first, last] of the kind as held by owner (a system driver
 * outside the simulation).  KDSIM_PC_INVALID for a null PC or owner, an
 * owner empty or longer than KDSIM_PC_OWNER_MAX, an unknown kind, last
 * below first, a port above 0xFFFF or a line above 15 (or first != last
 * for a line); KDSIM_PC_CONFLICT when anything holds part of it. */
KDSIM_PC_API int kdsim_pc_reserve(kdsim_pc *pc, int kind, uint64_t first, uint64_t last, const char *owner);
/* The number of entries, and entry index (0 up, ordered by kind, then
 * first) into *out: KDSIM_PC_OK or KDSIM_PC_NOT_FOUND past the last
 * (KDSIM_PC_INVALID for a null PC or out). */
KDSIM_PC_API int kdsim_pc_resource_count(kdsim_pc *pc);
KDSIM_PC_API int kdsim_pc_resource_at(kdsim_pc *pc, int index, kdsim_pc_resource *out);
/* Whether anything holds part of [first, last] of the kind: KDSIM_PC_OK
 * with the first such entry in *out (out may be null), KDSIM_PC_NOT_FOUND
 * when it is free, KDSIM_PC_INVALID as for kdsim_pc_reserve. */
KDSIM_PC_API int kdsim_pc_resource_find(kdsim_pc *pc, int kind, uint64_t first, uint64_t last,
                                        kdsim_pc_resource *out);
/* Releases every claim and reservation of owner (its lines' handles end).
 * KDSIM_PC_NOT_FOUND when it held nothing. */
KDSIM_PC_API int kdsim_pc_release_owner(kdsim_pc *pc, const char *owner);

/* --- Ports ----------------------------------------------------------------- */

/* A port range's model: called on the accessing thread (a driver's, any
 * level, the interrupt lock perhaps held) with the port and the width in
 * bits (8, 16 or 32); the value read is cut to the width. */
typedef struct kdsim_pc_port_ops {
    void *context;
    uint32_t (*read)(void *context, uint32_t port, int bits);
    void (*write)(void *context, uint32_t port, int bits, uint32_t value);
} kdsim_pc_port_ops;
/* Claims ports [base, base + count) for owner (the table is copied).
 * KDSIM_PC_INVALID for a null argument or function, a bad owner, count 0
 * or a range past 0xFFFF; KDSIM_PC_CONFLICT when the map holds part of
 * it; KDSIM_PC_HOST when the host has a range of its own that overlaps
 * it (one starting at base itself is replaced, as kh_add_ports does). */
KDSIM_PC_API int kdsim_pc_claim_ports(kdsim_pc *pc, const char *owner, uint32_t base, uint32_t count,
                                      const kdsim_pc_port_ops *ops);
/* Releases the claim starting at base; KDSIM_PC_NOT_FOUND for none.  A
 * call already in progress on another thread may still reach the model. */
KDSIM_PC_API int kdsim_pc_release_ports(kdsim_pc *pc, uint32_t base);

/* --- Memory ---------------------------------------------------------------- */

/* Claims [base, base + length) of the ISA memory (below 16 MB) for owner;
 * the bytes are the PC's memory file's, zero at first, reached by drivers
 * through MmMapIoSpace and physical memory views, and by the model through
 * kdsim_pc_isa_memory.  base and length whole pages (4096).
 * KDSIM_PC_INVALID for a bad argument, KDSIM_PC_CONFLICT, KDSIM_PC_HOST as
 * for ports. */
KDSIM_PC_API int kdsim_pc_claim_isa_memory(kdsim_pc *pc, const char *owner, uint64_t base, uint64_t length);
/* Claims [base, base + length) at any physical address, backed by the
 * model's memory file fd from offset (the host keeps a duplicate; the
 * model keeps its own).  base, offset whole pages, length not 0. */
KDSIM_PC_API int kdsim_pc_claim_memory(kdsim_pc *pc, const char *owner, uint64_t base, uint64_t length, int fd,
                                       uint64_t offset);
/* Claims [base, base + length) at any physical address backed by memory
 * the PC makes for it (zero at first): a PCI card's memory window.  *view
 * is the model's mapping of it, valid until the claim is released.  base
 * a whole page, length not 0.  Codes as kdsim_pc_claim_memory, and
 * KDSIM_PC_NO_MEMORY when the memory cannot be made. */
KDSIM_PC_API int kdsim_pc_claim_card_memory(kdsim_pc *pc, const char *owner, uint64_t base, uint64_t length,
                                            void **view);
/* Claims [base, base + length) at any physical address as registers (a
 * PCI card's register window): every driver access of a mapping of it
 * reaches ops (copied) with the physical address and the width (8, 16 or
 * 32 bits), on the accessing thread under the region's own lock; no client
 * view reaches it.  base a whole page, length not 0.  Released with
 * kdsim_pc_release_memory; codes as kdsim_pc_claim_memory. */
typedef struct kdsim_pc_register_ops {
    void *context;
    uint32_t (*read)(void *context, uint64_t physical, int bits);
    void (*write)(void *context, uint64_t physical, int bits, uint32_t value);
} kdsim_pc_register_ops;
KDSIM_PC_API int kdsim_pc_claim_registers(kdsim_pc *pc, const char *owner, uint64_t base, uint64_t length,
                                          const kdsim_pc_register_ops *ops);
/* Releases the memory claim starting at base; KDSIM_PC_NOT_FOUND for
 * none.  Mappings and views drivers made of it stay valid. */
KDSIM_PC_API int kdsim_pc_release_memory(kdsim_pc *pc, uint64_t base);
/* The PC's own mapping of ISA memory [address, address + length), for a
 * model and tests (the BIOS area among it), or null when it is not all
 * below 16 MB.  Valid until kdsim_pc_destroy. */
KDSIM_PC_API void *kdsim_pc_isa_memory(kdsim_pc *pc, uint64_t address, uint64_t length);

/* --- PCI configuration space ----------------------------------------------- */

/* The hooks of a claimed function, both optional, called on the driver's
 * thread with the PC's PCI lock held (they may claim and release ports,
 * memory and lines, but make no other PCI call).  read comes before bytes
 * [offset, offset + length) of the header are read, so the model can bring
 * them up to date.  write gets the bytes a driver writes at offset; without
 * it the PC writes them into the header, except the vendor and device ids
 * (bytes 0-3), which stay. */
typedef struct kdsim_pc_pci_ops {
    void *context;
    void (*read)(void *context, unsigned char *header, uint32_t offset, uint32_t length);
    void (*write)(void *context, unsigned char *header, uint32_t offset, const unsigned char *data,
                  uint32_t length);
} kdsim_pc_pci_ops;
/* Claims device (0-31) of bus (0-7), function 0, for owner: header is the
 * model's 256 bytes, read and written by the PC under its PCI lock, valid
 * until the claim is released; ops may be null (the table is copied).
 * KDSIM_PC_INVALID for a bad argument or a null header, KDSIM_PC_CONFLICT
 * for a slot claimed already. */
KDSIM_PC_API int kdsim_pc_claim_pci(kdsim_pc *pc, const char *owner, uint32_t bus, uint32_t device,
                                    unsigned char *header, const kdsim_pc_pci_ops *ops);
/* Empties the slot (the PC no longer touches the header).
 * KDSIM_PC_INVALID for a null PC or a slot outside 0-7 / 0-31,
 * KDSIM_PC_NOT_FOUND for an empty one. */
KDSIM_PC_API int kdsim_pc_release_pci(kdsim_pc *pc, uint32_t bus, uint32_t device);

/* --- Interrupt lines --------------------------------------------------------
 * A delivery raises the line's vector in the kernel host: the connected
 * service routines run on the interrupt thread once no thread holds the
 * interrupt lock (a thread above DISPATCH_LEVEL), and the host tells the
 * PC when they have run.  A line has at most one delivery under way.
 *  - ISA (edge): every pulse is one edge and every edge one delivery, none
 *    merged and none lost: edges that come while the line is masked, while
 *    the interrupt lock is held or while a delivery is under way wait in
 *    the line's count (up to KDSIM_PC_EDGE_LIMIT) and are delivered one
 *    after another.  Two edges are two deliveries, whenever they came.
 *  - PCI (level): the line is asserted while any of its devices asserts
 *    it.  It is delivered when asserted and, after each delivery, again as
 *    long as it is still asserted, until every device has been served and
 *    let go (the storm rule of KDSIM_PC_LEVEL_STORM bounds a line that
 *    none lets go).  A delivery once started is made: a device that lets
 *    go before its routine runs finds it called with nothing to serve (its
 *    routine answers FALSE), as on a PC.
 *  - A masked line (kdsim_pc_mask_line) holds what comes: edges counted,
 *    the level kept, and delivers it when unmasked.  Lines start
 *    unmasked.
 *  - A delivery raised when kh_shutdown stops the interrupt thread is
 *    dropped; the line keeps what it still counts or asserts and delivers
 *    it at its next pulse, level change or unmask. */

typedef struct kdsim_pc_line kdsim_pc_line;
/* Claims line (0-15) on the bus (KDSIM_PC_ISA: the line's only claim;
 * KDSIM_PC_PCI: shared with the line's other PCI claims) for owner; *out
 * is the device's handle, valid until released.  KDSIM_PC_INVALID for a
 * bad argument, KDSIM_PC_CONFLICT when the line is reserved, claimed by
 * the other bus or, for ISA, claimed at all. */
KDSIM_PC_API int kdsim_pc_claim_line(kdsim_pc *pc, const char *owner, unsigned line, int bus,
                                     kdsim_pc_line **out);
/* Ends the claim (a PCI device asserting the line lets go first).  Null
 * does nothing. */
KDSIM_PC_API void kdsim_pc_release_line(kdsim_pc_line *line);
/* One edge of an ISA line.  KDSIM_PC_INVALID for a null or PCI handle.
 * Any thread, a service routine's among them. */
KDSIM_PC_API int kdsim_pc_pulse(kdsim_pc_line *line);
/* The device's level on a PCI line: asserted 1 or 0 (let go); setting it
 * as it is changes nothing.  KDSIM_PC_INVALID for a null or ISA handle.
 * Any thread, a service routine's among them. */
KDSIM_PC_API int kdsim_pc_set_level(kdsim_pc_line *line, int asserted);
/* Masks (1) or unmasks (0) a line; unmasking delivers what it held and
 * ends a storm mask.  KDSIM_PC_INVALID for a null PC or a line above 15. */
KDSIM_PC_API int kdsim_pc_mask_line(kdsim_pc *pc, unsigned line, int masked);

typedef struct kdsim_pc_line_state {
    int bus;                 /* 0 unclaimed, KDSIM_PC_ISA, KDSIM_PC_PCI */
    int masked;              /* by kdsim_pc_mask_line or the storm rule */
    int storm_masked;        /* by the storm rule */
    unsigned asserting;      /* PCI: the devices asserting it now */
    unsigned pending_edges;  /* ISA: edges not yet delivered */
    int in_service;          /* a delivery is under way */
    uint64_t deliveries;     /* made since the PC was built */
} kdsim_pc_line_state;
/* The line's state into *out.  KDSIM_PC_INVALID for a null argument or a
 * line above 15. */
KDSIM_PC_API int kdsim_pc_get_line_state(kdsim_pc *pc, unsigned line, kdsim_pc_line_state *out);

/* --- ISA Plug and Play ------------------------------------------------------
 * The Plug and Play logic of the PC's ISA Plug and Play cards, as the ISA
 * Plug and Play standard has it: the ADDRESS port 0x279, the WRITE_DATA
 * port 0xA79 and the READ_DATA port that register 0 (Set RD_DATA) moves
 * in 0x203-0x3FF.  It is there once a card is attached (until the PC is
 * destroyed): ADDRESS and WRITE_DATA then belong to the PC in the
 * resource map, and the PC holds the 128 read-port candidates 0x203 + 4 i
 * open for reading (a driver can translate them before it picks one),
 * except those the map holds for something else: a candidate that a card
 * claims answers as that card does (a device on a candidate conflicts
 * with the isolation there), and one the map holds reserved does not
 * translate.  Reads of an open candidate that is not the read port give
 * 0xFF.
 *
 * Every card goes through the standard's states: Wait for Key (at
 * attach), where it only watches ADDRESS for the 32-byte initiation key
 * (0x6A first, every write that breaks the sequence starting it over);
 * Sleep; Isolation, where reads of register 1 give the 72 bits of its
 * serial identifier (identifier, serial, checksum) in pairs, 0x55 then
 * 0xAA for a 1, a card with a 0 leaving for Sleep when another drives its
 * 1; and Config.  The registers every card not waiting for the key takes:
 * 0 Set RD_DATA, 2 Config Control (bit 0 resets the registers from 0x30
 * up to 0, bit 1 back to Wait for Key, bit 2 the card number to 0), 3
 * Wake (the card of that number to Config, or the unnumbered sleeping
 * ones to Isolation for 0; cards in Isolation or Config to Sleep
 * otherwise).  In Isolation it takes 6 (its card number, then Config);
 * in Config it answers 4 (resource data: the 9-byte serial identifier,
 * then the descriptors the card was given), 5 (status: 1, always ready), 6
 * and every other register (0x07 up) with its stored value, and stores
 * every write from 0x07 up.  A card number and its registers are kept
 * across key sequences until Config Control or a write changes them.
 *
 * Threads and locks: the logic's lock is taken by every call and port
 * access below, before the map's; the card's hooks are called with it held
 * and must make no Plug and Play call (they may take a lock of their own
 * model, which the model must never hold across a Plug and Play call). */

#define KDSIM_PC_PNP_ADDRESS 0x279u
#define KDSIM_PC_PNP_WRITE_DATA 0xA79u
#define KDSIM_PC_PNP_READ_FIRST 0x203u /* candidates 0x203 + 4 i, i = 0..127 */
#define KDSIM_PC_PNP_READ_CANDIDATES 128

/* Card states. */
#define KDSIM_PC_PNP_WAIT_FOR_KEY 0
#define KDSIM_PC_PNP_SLEEP 1
#define KDSIM_PC_PNP_ISOLATION 2
#define KDSIM_PC_PNP_CONFIG 3

typedef struct kdsim_pc_pnp_card kdsim_pc_pnp_card;
typedef struct kdsim_pc_pnp_desc {
    uint32_t identifier; /* serial identifier bytes 0-3 as b0 << 24 | b1 << 16 | b2 << 8 | b3
                            (vendor code and product number) */
    uint32_t serial;     /* bytes 4-7 as b4 | b5 << 8 | b6 << 16 | b7 << 24 */
    const unsigned char *resources; /* descriptors after the serial identifier (copied); may be
                                       null with length 0 */
    size_t resource_length;
    void *context;
    /* Optional: register reg now holds value (a write in Config, a reset by
     * Config Control, kdsim_pc_pnp_set_register).  The logic's lock is
     * held. */
    void (*changed)(void *context, uint8_t reg, uint8_t value);
    /* Optional: what a read of register reg (0x07 up) in Config gives,
     * stored being its last written value (vendor registers 0x20-0x2F and
     * 0x38-0x3F may answer what the card does); without it the stored
     * value.  The logic's lock is held. */
    uint8_t (*read)(void *context, uint8_t reg, uint8_t stored);
} kdsim_pc_pnp_desc;

/* Puts a card in the PC (Wait for Key, no card number, registers 0),
 * bringing the logic up with the first card.  *out the card's handle,
 * valid until detached.  KDSIM_PC_INVALID for a null argument or a
 * resource length above 4096; KDSIM_PC_CONFLICT when something holds
 * ADDRESS or WRITE_DATA; KDSIM_PC_HOST when the host does. */
KDSIM_PC_API int kdsim_pc_pnp_attach(kdsim_pc *pc, const kdsim_pc_pnp_desc *desc, kdsim_pc_pnp_card **out);
/* Takes the card out; its hooks are not called any more once this returns.
 * Null does nothing.  kdsim_pc_destroy takes out the cards still attached
 * (after the card models), ending their handles: detach before it or not
 * at all. */
KDSIM_PC_API void kdsim_pc_pnp_detach(kdsim_pc_pnp_card *card);
/* As the machine's firmware left the card: its card number (0-255) and
 * register reg (0x07-0xFF) = value (the changed hook hears it).
 * KDSIM_PC_INVALID for a null card or a register outside. */
KDSIM_PC_API int kdsim_pc_pnp_set_number(kdsim_pc_pnp_card *card, unsigned number);
KDSIM_PC_API int kdsim_pc_pnp_set_register(kdsim_pc_pnp_card *card, unsigned reg, uint8_t value);

typedef struct kdsim_pc_pnp_status {
    int state;              /* KDSIM_PC_PNP_* */
    unsigned number;        /* the card number, 0 none */
    uint32_t read_port;     /* the logic's READ_DATA port, 0 before Set RD_DATA */
    uint8_t registers[256]; /* as stored (0-6 read as 0) */
} kdsim_pc_pnp_status;
/* The card's state into *out.  KDSIM_PC_INVALID for a null argument. */
KDSIM_PC_API int kdsim_pc_pnp_get_status(kdsim_pc_pnp_card *card, kdsim_pc_pnp_status *out);

/* --- The embedded controller ---------------------------------------------------
 * A PC that is an embedded VXI controller carries a ROM information block
 * in its BIOS area: the 14 characters "VelkornRomInfo", the format byte,
 * then the controller's data, its 16-bit hardware type little-endian at
 * offset 19 (format 0) or 23 (formats 1-3; other formats have none), 32
 * bytes in all.  Its six expansion slots are read through port 0x96 (write
 * the slot number 0-5; another value selects none) and ports 0x100-0x107,
 * the selected slot's eight set-up registers (all ones for none or an
 * empty slot; writes are dropped). */

#define KDSIM_PC_EXPANSION_SLOTS 6
#define KDSIM_PC_ROM_INFO_LENGTH 32

/* Makes the PC the controller: writes the block at offset (from
 * KDSIM_PC_BIOS_BASE; whole inside 0-0xFFEF) and claims ports 0x96 and
 * 0x100-0x107 (owner "embedded controller").  KDSIM_PC_INVALID for a null
 * PC, a bad offset or a format above 255; KDSIM_PC_EXISTS when the PC is
 * one already; a claim's code. */
KDSIM_PC_API int kdsim_pc_embedded_install(kdsim_pc *pc, uint32_t offset, unsigned format, uint16_t hardware_type);
/* Puts a module whose set-up registers read setup[0..7] in slot (0-5), or
 * empties it (null).  The slots are kept whether or not the PC is a
 * controller.  KDSIM_PC_INVALID for a null PC or a slot outside. */
KDSIM_PC_API int kdsim_pc_expansion_slot(kdsim_pc *pc, unsigned slot, const unsigned char *setup);

/* --- Faults ---------------------------------------------------------------- */

#define KDSIM_PC_FAIL_TRANSLATION 1 /* HalTranslateBusAddress answers FALSE */
#define KDSIM_PC_FAIL_MAPPING 2     /* MmMapIoSpace answers null */
#define KDSIM_PC_FAIL_CONNECT 3     /* IoConnectInterrupt answers
                                       STATUS_INSUFFICIENT_RESOURCES */
#define KDSIM_PC_FAIL_POOL 4        /* the pool allocations answer null */
/* The next n calls of the kind fail (0: none; n replaces what was left).
 * KDSIM_PC_INVALID for a null PC, an unknown fault or n below 0. */
KDSIM_PC_API int kdsim_pc_fail(kdsim_pc *pc, int fault, int n);

#ifdef __cplusplus
}
#endif

#endif
