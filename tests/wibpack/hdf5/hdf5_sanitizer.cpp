// LeakSanitizer and HDF5's filter plugins: HDF5 loads a plugin (bitshuffle,
// LZ4) with dlopen when a dataset first needs it, and a constructor run at
// that load allocates 8 bytes that it never frees.  The plugin is built
// without frame pointers and HDF5 unloads it at exit, so the leak can be told
// apart only by the loader's frame below it, which the slow unwinder finds:
// allocations made by constructors of loaded libraries are left out of the
// leak report, every other allocation is checked as before.  (Unused outside
// the sanitizer build.)
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}
extern "C" const char* __lsan_default_suppressions() {
  return "leak:_dl_init\n";
}
