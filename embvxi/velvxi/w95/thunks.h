/* What crosses between libvelvxi31.so and the outside 16-bit driver
 * velvxi17 (a test stand-in here).  The 16-bit driver exports two records:
 * "to16_ThunkData16", its entries, which this library calls, and
 * "to32_ThunkData16", where connecting stores this library's callbacks.
 * Every entry returns an ierrno and runs on the caller's thread; the
 * interrupt service runs on the library's message thread.  The records
 * stay in the process: handles and addresses are pointer-sized. */
#ifndef VELVXI_THUNKS_H
#define VELVXI_THUNKS_H

#include <stdint.h>

#include "vorba.h"

#ifdef __cplusplus
extern "C" {
#endif

/* WM_USER: the 16-bit driver asks for its interrupt service; posted with
 * the post_message callback to the window handle open was given. */
#define VELVXI17_WM_USER 0x400u

/* Block moves: one of twelve calls, by operation (0 copy, 1 push, 2 pop)
 * and by which addresses are mapped (0 both, 1 source only, 2
 * destination only, 3 neither): index 4 * operation + variant.  A mapped
 * side is (offset into the mapping, the mapping's 16-bit value); a side
 * that is not is its process address, with value 0. */
typedef int (*velvxi17_move_fn)(void *session, int32_t flags, uint32_t timeout, uintptr_t source,
                                uint16_t source_value, uintptr_t destination, uint16_t destination_value,
                                uint32_t count, int32_t opcode);

typedef struct velvxi17_to16 {
    int (*open)(void *reserved, int32_t primary, int32_t secondary, int32_t protocol, const char *bracket,
                const char *remote, vorba_info *info, void **session, void *window);
    int (*close)(void *session);
    int (*write)(void *session, int32_t flags, uint32_t timeout, const char *buffer, uint32_t count,
                 uint32_t *actual);
    int (*read)(void *session, int32_t flags, uint32_t timeout, uint8_t termchar, char *buffer, uint32_t size,
                uint32_t *actual, int32_t *reason);
    int (*docmd)(void *session, int32_t flags, uint32_t timeout, int32_t code, int32_t length, int32_t width,
                 void *data);
    velvxi17_move_fn move[12];
    /* On success *value is the mapping's 16-bit value, *start its first
     * byte in the process. */
    int (*map)(void *session, int32_t flags, uint32_t timeout, int32_t space, uint32_t page, uint32_t count,
               uint16_t *value, char **start);
    int (*unmap)(void *session, uint16_t value, int32_t space, uint32_t page, uint32_t count);
    int (*lock)(void *session, int32_t flags, uint32_t timeout);
    int (*unlock)(void *session);
    int (*install_srq)(void *session, vorba_srq_handler handler, void *arg);
    int (*install_intr)(void *session, vorba_intr_handler handler, void *arg);
    int (*set_intr)(void *session, int32_t reason, int32_t value);
    int (*tovlinfo)(const vorba_tovlinfo *record);
    void (*interrupt_service)(void);
    void (*intr_enable)(int on);
} velvxi17_to16;

typedef struct velvxi17_to32 {
    void (*srq)(vorba_srq_handler handler, void *arg);
    void (*intr)(vorba_intr_handler handler, void *arg, int32_t reason, int32_t value);
    void (*register_intr_enable)(int on);
    int (*get_intr_enable)(void);
    /* PostMessage to the window open was given: 0 when it could not. */
    int (*post_message)(void *window, uint32_t message);
} velvxi17_to32;

#ifdef __cplusplus
}
#endif

#endif
