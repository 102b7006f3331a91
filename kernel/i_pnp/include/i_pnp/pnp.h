/* The hardware probes shared by the ISA GPIB card class and the hardware
 * check: the ISA Plug and Play card search (isolation and numbering of the
 * machine's cards, a card's identifier and serial number by its card
 * number) and the embedded VXI controller's detection (its ROM
 * information block, the GPIB chip module in its expansion slots).
 *
 * Contexts and locks: every call runs on a request thread or the driver's
 * start thread under the card driver's mutex, which serialises them; the
 * read-port flags are the driver's (one set per driver image).  The calls
 * wait only by busy delays (pil_short_delay) and never give the mutex up;
 * a card search takes about 19 ms per card isolated, plus 5 ms when the
 * cards are numbered afresh.  Every port and register access goes through
 * the HAL's accessors. */
#ifndef I_PNP_PNP_H
#define I_PNP_PNP_H

#include <stdint.h>

/* The ISA Plug and Play ports (bus port numbers). */
#define PNP_ADDRESS_PORT 0x279u
#define PNP_WRITE_DATA_PORT 0xA79u

/* pnpFindCard's answer when the read port showed a conflict. */
#define PNP_READ_CONFLICT 8

/* Writes 0, 0 and the 32-byte initiation key (0x6A first, each next byte
 * ((b ^ (b >> 1)) & 1) << 7 | (b >> 1)) to address_port, the translated
 * ADDRESS port, 1 us after every write. */
void pnpSendInitKey(uintptr_t address_port);

/* The first read-port candidate (0x203 + 4 i) still flagged good into
 * port, searching 0x277-0x3FF, then 0x203-0x273; 0 when none is left.  The
 * flags are all set at first use. */
void pnpFindNextRead(uint32_t &port);
/* Clears the flag of candidate port; a port that is no candidate changes
 * nothing. */
void pnpMarkReadBad(uint32_t port);

/* Finds the card of card_number (1-19): numbers the machine's cards
 * afresh (in isolation order, giving each number its saved registers
 * back) unless card 1 answers and the system's own card (ZELPH_PNP_ID) is
 * among the numbered ones, in which case only unnumbered cards are
 * isolated, numbered from the first free number.  address, read and write
 * are the translated ADDRESS, READ_DATA and WRITE_DATA ports, read_port
 * READ_DATA's bus port number.  0 with id the card's identifier bytes 0-3
 * (b0 << 24 | b1 << 16 | b2 << 8 | b3) and serial bytes 4-7 (b4 | b5 << 8 |
 * b6 << 16 | b7 << 24), both 0xFFFFFFFF when no card has the number;
 * PNP_READ_CONFLICT when the isolation on read_port met something that is
 * no Plug and Play card: the port is marked bad, id and serial 0.  Every
 * card is left waiting for the key. */
int pnpFindCard(uintptr_t address, uintptr_t read, uintptr_t write, uint32_t read_port, int card_number, uint32_t &id,
                uint32_t &serial);

/* Whether the machine is an embedded controller: its ROM information block
 * ("VelkornRomInfo") in the 64 KB at ISA memory 0xF0000.  type its 16-bit
 * hardware type (offset 19 for format 0, 23 for formats 1-3), or 0 (no
 * block, another format). */
bool is_qbx(unsigned short &type);

/* Whether one of the six expansion slots holds the GPIB chip module of
 * instance (0-3): ports 0x96 (slot select, left at 0xFF), 0x100
 * (ZELPH_MODULE_ID) and 0x102 (the instance in bits 1-2). */
bool ovu_zelph_found(int instance);

/* Byte access to ISA I/O port port of bus 0: translated, then read or
 * written directly, or through a one-byte mapping when it translates into
 * memory.  A port that does not translate or map reads 0 and takes no
 * write. */
uint8_t portinb(uint32_t port);
void portoutb(uint32_t port, uint8_t value);

#endif
