// AddressSanitizer's defaults for the desktop tests.
//
// These tests load GTK and WebKitGTK, whose libraries are built without frame pointers, so the
// sanitizer's fast unwinder stops at the first of their frames and a leak inside them is
// reported as a bare two-frame stack that no suppression can tell apart from our own. The full
// unwinder names the whole stack; it costs these tests about a tenth more time. The variables
// the run sets (ASAN_OPTIONS) still override this.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}
#endif
