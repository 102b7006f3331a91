// A library in a driver's place that lacks <prefix>_getentry.
extern "C" __attribute__((visibility("default"))) int tnoentry_something(void) { return 0; }
