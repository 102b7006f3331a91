/* The data of a GPIB command as its handlers read and write it: a value
 * is there only when the caller's data holds all of its bytes (a shorter
 * or null data answers 5, ierrno I_ERR_PARAM, and nothing is read past). */
#ifndef I_KDIB_KDIB_DATA_H
#define I_KDIB_KDIB_DATA_H

#include <stdint.h>
#include <string.h>

template <class T>
inline bool kdib_get(int length, const void *data, T &value) {
    if (!data || length < int(sizeof value)) return false;
    memcpy(&value, data, sizeof value);
    return true;
}

template <class T>
inline bool kdib_put(int length, void *data, T value) {
    if (!data || length < int(sizeof value)) return false;
    memcpy(data, &value, sizeof value);
    return true;
}

#endif
