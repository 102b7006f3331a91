// Leaks of outside run times that the leak checker would blame on a test.
//
// libtirpc's pmap_getport keeps the address it decodes from the port
// mapper's answer (__rpc_uaddr2taddr_af) and never frees it: 16 bytes a
// call.  The suppression names that function alone, so a leak of the
// suite's own code through the RPC run time is still reported.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KDIO_LEAK_CHECKED 1
#endif
#endif
#if !defined(KDIO_LEAK_CHECKED) && defined(__SANITIZE_ADDRESS__)
#define KDIO_LEAK_CHECKED 1
#endif

#ifdef KDIO_LEAK_CHECKED
extern "C" const char *__lsan_default_suppressions() { return "leak:__rpc_uaddr2taddr_af\n"; }
#endif
