// The shared library's exports are fwlink_getentry (entries.cpp) and the
// firmware update's WindowProc (firmware.cpp).
