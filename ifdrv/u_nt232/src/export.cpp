// The shared library's only export is rsport_getentry (entries.cpp).
