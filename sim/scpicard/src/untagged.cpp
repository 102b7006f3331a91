// A test library without export 1.
extern "C" __attribute__((visibility("default"))) int untagged_entry(void) { return 0; }
