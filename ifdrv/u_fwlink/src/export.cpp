// The shared library's only export is fwlink_getentry (entries.cpp).
