/* The host layer's registry calls for code of the kernel host that has
 * included ntkernel.h, whose kernel spellings of REG_SZ, REG_BINARY,
 * REG_DWORD, KEY_READ and KEY_ALL_ACCESS carry the same values: the store's
 * header defines them again with its own types.  Not for drivers. */
#ifndef NTHOST_STORE_REGISTRY_H
#define NTHOST_STORE_REGISTRY_H

#undef REG_SZ
#undef REG_BINARY
#undef REG_DWORD
#undef KEY_READ
#undef KEY_ALL_ACCESS
#include "winhost/registry.h"

#endif
