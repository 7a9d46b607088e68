// Sanitizer defaults compiled into every test binary: stop at the first report
// and print stacks. The leak suppressions name system libraries only, never
// project code.
extern "C" {

__attribute__((used)) const char* __asan_default_options() {
  return "halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_string_checks=1:"
         "detect_stack_use_after_return=1:check_initialization_order=1";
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
