// The attributes of a device entry: numeric, boolean and text.  Each
// checks, in this order, the media and class conditions (QBX_INV_ATTR),
// the stored values (QBX_NO_DATA), then reads live registers (their bus
// status); out is written only on success.
#pragma once

#include <cstdint>
#include <string>

#include "device_list.h"

namespace zrdb {

int16_t numeric_attribute(const DeviceList &list, const Entry &e, int id, int32_t &out);
int16_t boolean_attribute(const DeviceList &list, const Entry &e, int id, int16_t &out);
int16_t text_attribute(const DeviceList &list, const Entry &e, int id, std::string &out);

}  // namespace zrdb
