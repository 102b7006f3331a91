/* The baseline of the VISA call benchmarks: the cheapest call into a shared
 * library. */
__attribute__((visibility("default"), noinline)) int kdbench_trivial(int x) { return x + 1; }
