// The sanitizers' runtime options of the sanitized bot, which confines itself: what the runtime would
// otherwise start at a report or at the exit is not in the chroot, or the filter forbids it. The
// environment's ASAN_OPTIONS and UBSAN_OPTIONS still come after these.
//
// - detect_leaks=0: LeakSanitizer stops the threads from a tracer it clones and reads /proc, which the
//   chroot lacks and the filter forbids.
// - symbolize=0: the symbolizer is a program of its own (fork and exec); a report names each frame by
//   module and offset, which the tests' harness resolves outside.
// - color=never: choosing colours asks the terminal (ioctl), which the filter forbids.
// - detect_stack_use_after_return=1: a completion that kept a reference to its caller's frame, which
//   returned long before, is reported too.
// - exitcode: a status of its own, so that a report is seen even where the console is not.

// The status, a number from the build, as text.
#define QUORVEL_TEXT(number) #number
#define QUORVEL_STATUS_TEXT(number) QUORVEL_TEXT(number)
#define QUORVEL_OPTIONS                                                     \
  "detect_leaks=0:symbolize=0:color=never:detect_stack_use_after_return=1:" \
  "exitcode=" QUORVEL_STATUS_TEXT(QUORVEL_SANITIZER_STATUS)

extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() { return QUORVEL_OPTIONS; }

// UndefinedBehaviorSanitizer's report shows where it happened only with a stack.
extern "C" __attribute__((visibility("default"))) const char* __ubsan_default_options() {
  return QUORVEL_OPTIONS ":print_stacktrace=1";
}
