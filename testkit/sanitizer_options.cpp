// Sanitizer defaults compiled into every test binary: stop at the first report
// and print stacks. The leak suppressions name system libraries only, never
// project code.
//
// A returned frame is caught while its slot in the thread's fake stack is
// not yet reused: slots of one frame size are handed out in turn, each size
// with 2^max_uar_stack_size_log bytes. At the default (1 MiB a size, 11 MiB
// a thread) every thread of the servers and clients the tests start faulted
// in its own megabytes: the hundred-client load ran with a server of 1.4 GB
// and spent half its CPU time in the kernel. At 128 KiB a use after return
// is still caught within the next 2,048 frames of its size (64 bytes) down
// to the next 2 (64 KiB frames), instead of 16,384 to 16.
extern "C" {

__attribute__((used)) const char* __asan_default_options() {
  return "halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_string_checks=1:"
         "detect_stack_use_after_return=1:max_uar_stack_size_log=17:check_initialization_order=1";
}

__attribute__((used)) const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1";
}

__attribute__((used)) const char* __tsan_default_options() {
  return "halt_on_error=1:second_deadlock_stack=1";
}

__attribute__((used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libQt6Core.so\n"
         "leak:libQt6Gui.so\n"
         "leak:libdbus-1.so\n"
         "leak:libglib-2.0.so\n";
}

}  // extern "C"
