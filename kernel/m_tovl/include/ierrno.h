/* Error numbers (ierrno) of every layer below VISA, with their texts. */
#ifndef KDIO_IERRNO_H
#define KDIO_IERRNO_H

#include <stdint.h>

#define I_ERR_NOERROR 0
#define I_ERR_SYNTAX 1
#define I_ERR_SYMNAME 2
#define I_ERR_BADADDR 3
#define I_ERR_BADID 4
#define I_ERR_PARAM 5
#define I_ERR_NOCONN 6
#define I_ERR_NOPERM 7
#define I_ERR_NOTSUPP 8
#define I_ERR_NORSRC 9
#define I_ERR_NOINTF 10
#define I_ERR_LOCKED 11
#define I_ERR_NOLOCK 12
#define I_ERR_BADFMT 13
#define I_ERR_DATA 14
#define I_ERR_TIMEOUT 15
#define I_ERR_OVERFLOW 16
#define I_ERR_IO 17
#define I_ERR_OS 18
#define I_ERR_BADMAP 19
#define I_ERR_NODEV 20
#define I_ERR_INVLADDR 21
#define I_ERR_NOTIMPL 22
#define I_ERR_ABORTED 23
#define I_ERR_BADCONFIG 24
#define I_ERR_NOCMDR 25
#define I_ERR_VERSION 26
#define I_ERR_NESTEDIO 27
#define I_ERR_BUSY 28
#define I_ERR_BERR 30
#define I_ERR_BERR_RETRY 31
#define I_ERR_INTERNAL 128
#define I_ERR_INTERRUPT 129
#define I_ERR_UNKNOWNERR 130

/* NT status values of the request boundary. */
#define PIL_NT_SUCCESS 0x00000000u
#define PIL_NT_NO_SUCH_DEVICE 0xC000000Eu
#define PIL_NT_INVALID_PARAMETER 0xC000000Du
#define PIL_NT_NO_MEMORY 0xC0000017u
#define PIL_NT_IO_TIMEOUT 0xC00000B5u
#define PIL_NT_INVALID_DEVICE_REQUEST 0xC0000010u
#define PIL_NT_BUFFER_TOO_SMALL 0xC0000023u
#define PIL_NT_CANCELLED 0xC0000120u
#define PIL_NT_DRIVER_INTERNAL_ERROR 0xC0000183u

#ifdef __cplusplus
extern "C" {
#endif

/* The number a reader uses: outside 0..255 reads as 130. */
int32_t pil_errnum(int32_t number);

/* The text of a number ("" for an empty entry); never null. */
const char *pil_errstr(int32_t number);

/* Where pil_generr writes its lines: level and one line of text ending in
 * "\n".  The kernel host installs its log stream here; without a sink the
 * lines are dropped. */
typedef void (*pil_log_sink)(int level, const char *line);
void pil_set_log_sink(pil_log_sink sink);

/* Reports an error and returns the number to pass on (0 reports nothing). */
int32_t pil_generr(int32_t modnum, int32_t number, int32_t cid, const char *name);

uint32_t pil2nterr(int32_t number);
int32_t nt2pilerr(uint32_t status);

#ifdef __cplusplus
}
#endif

#endif
