// Run-time options of the sanitizer build, compiled into its programs.
//
// glibc 2.36 lays out the dynamic TLS blocks of libraries loaded at run time (libgnutls, which
// comes in with the OCR module) in a way AddressSanitizer's tracking of __tls_get_addr misreads:
// it records a bogus range for such a block, and the leak check at exit crashes scanning it.
// Without that tracking the blocks are still found, through the thread's own pointers to them.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
