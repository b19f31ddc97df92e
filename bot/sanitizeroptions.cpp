// The sanitizers' runtime options of the sanitized bot, which confines itself: what the runtime would
// otherwise start at a report or at the exit is not in the chroot, or the filter forbids it. The
// environment's ASAN_OPTIONS and UBSAN_OPTIONS still come after these.
//
// - detect_leaks=0: LeakSanitizer stops the threads from a tracer it clones and reads /proc, which the
//   chroot lacks and the filter forbids.
// - symbolize=0: the symbolizer is a program of its own (fork and exec); a report names each frame by
//   module and offset, which the tests' harness resolves outside.
// - exitcode: a status of its own, so that a report is seen even where the console is not.
#define QUORVEL_STRING(x) #x
#define QUORVEL_OPTIONS(status) "detect_leaks=0:symbolize=0:color=never:exitcode=" QUORVEL_STRING(status)

extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return QUORVEL_OPTIONS(QUORVEL_SANITIZER_STATUS);
}

extern "C" __attribute__((visibility("default"))) const char* __ubsan_default_options() {
  return QUORVEL_OPTIONS(QUORVEL_SANITIZER_STATUS) ":print_stacktrace=1";
}
