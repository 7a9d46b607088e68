# Test registration shared by every module.
#
# add_module_tests(<module> SOURCES ... [THREADS ...] [LIBS ...] [LABELS ...]
#                  [ENV ...] [TIMEOUT s] [QT])
#   Builds one GoogleTest binary <module>_tests and registers its test suites
#   as CTest entries of up to five consecutive suites, named after them
#   ("Suite+Other") and run in one process (--gtest_filter=Suite.*:Other.*):
#   the sanitizers' start and exit cost about half a CPU-second a process,
#   more than most suites. The suites are listed when ctest runs, never at
#   build time (ModuleSuites.cmake beside this file).
#   The cases of an entry share a process, so a case restores what it changes
#   (environment, working directory, globals, signal handlers, fake clocks)
#   and waits for the children it forks. Labels are the module name plus
#   LABELS; TIMEOUT (at least NIMBRA_TEST_TIMEOUT) bounds a whole suite. The
#   label "tsan" also adds the binary to the aggregate target tsan-tests; the
#   tsan preset registers nothing else.
#   THREADS names the module's test files whose suites start threads (or
#   whose forked children do): they form a second binary
#   <module>_threads_tests, the module <module>_threads, with the same
#   libraries and environment, the labels <module>, LABELS and "tsan". The
#   other files (SOURCES less THREADS) form <module>_tests without the tsan
#   label, so the thread sanitizer's build compiles and runs only what can
#   show it a race: a suite that starts no thread costs it compile time and
#   CPU and finds nothing.
#   QT runs the tests with QT_QPA_PLATFORM=offscreen. FORK_SERVER: the test
#   main starts the fork server (testkit::RunForked) before anything else,
#   for a binary whose tests fork many children; the server costs every
#   process of the binary a fork, about a tenth of a CPU-second under the
#   sanitizers, so binaries that do not use it go without. ENV entries are
#   NAME=VALUE; a value may be a generator expression ($<TARGET_FILE:...>).
#   Paths a test needs (its data folders, programs the build made) reach it
#   this way, read with testkit::BuildPath, never as compile definitions:
#   a definition that holds a path of this clone makes every clone in
#   another folder compile different text and miss the compiler cache.
#   In the sanitizer builds (Debug) the test sources compile at -O0, the
#   sanitizers kept: test code is tables of checks that run in moments, and
#   at -O1 it compiled in over twice the time. The code under test (the
#   libraries, the test kit) keeps the preset's -O1.
#   The test sources compile in unity batches of eight (CMake's UNITY_BUILD):
#   one test file costs little beside the GoogleTest and engine headers every
#   file parses again, so a batch compiles in a third to a half of the time of
#   its files one by one. Files of one batch share a translation unit: a
#   file-local name that another file of the module also defines goes into a
#   namespace named after the file (namespace nimbra::foo_test), and a
#   `using namespace` stays inside the file's own namespace.
#
# add_module_test_env(<binary> NAME=VALUE ...)
#   Adds entries to the environment of every test that runs the module
#   binary <binary> (a target of add_module_tests), where the value is known
#   only after add_module_tests, e.g. a program defined in a later folder.
#
# add_module_soak(<module> RUNS <binary> [FILTER <gtest filter>] [LABELS ...]
#                 [ENV ...] [TIMEOUT s])
#   The long variant of tests that the module binary <binary> (a target of
#   add_module_tests) already builds: registers that binary's tests, those
#   FILTER selects (default all), again as the module <module> with its own
#   labels and the binary's environment plus its own ENV (the prefix "soak:"
#   with the label soak; a suite runs the cases FILTER selects, named one
#   by one), so that no second binary compiles the same sources.
#
# add_fuzz_target(<name> SOURCES ... CORPUS <dir> [LIBS ...] [LABELS ...]
#                 [ENV ...])
#   SOURCES define LLVMFuzzerTestOneInput; ENV as for add_module_tests. Every preset gets a replay test
#   <name>_replay that feeds each seed file of CORPUS to it. The replays of
#   all targets share one program, fuzz_replay (add_fuzz_replay_program):
#   each target's sources compile into an object library
#   <name>_replay_entry with the entry point renamed <name>_test_one_input,
#   and the test runs `fuzz_replay <name> CORPUS`. A program of its own per
#   target linked the same libraries two dozen times over (853 MB of
#   sanitizer builds' output for a few KB of code each). With clang and
#   -DFUZZ=ON (the fuzz preset, `make fuzz`) also a libFuzzer binary
#   <name>_fuzzer, built by the aggregate target fuzzers, and a test
#   <name>_soak that fuzzes for FUZZ_SECONDS (default 600) from the seeds,
#   labelled "soak" (left out of make test and CI); new inputs go to the
#   build tree. In the sanitizer builds (Debug) an entry compiles at -O0
#   as the test sources do (the sanitizers kept): it hands a seed to the
#   libraries, which keep the preset's -O1.

# A test binary starts once per test suite, and the programs the tests run
# (nimbra-sql once per corpus script, the walkthroughs' tools once per step)
# start hundreds of times. Linked position-dependent, a program needs no
# relocation at start: a position-independent one rewrites every pointer of
# the sanitizers' data (about 950,000 in the largest binary) before main,
# which took as long as many of its tests and about 40 % of a tool's start.
# So every program of the address sanitizer's builds (Debug: dev, fuzz) is
# linked position-dependent; the release programs keep their
# position-independent image, and the thread sanitizer's binaries too, as
# its memory layout expects.
if(NOT NIMBRA_TSAN_ONLY)
  add_link_options($<$<AND:$<CONFIG:Debug>,$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>>:-no-pie>)
endif()
set(NIMBRA_MODULE_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/ModuleSuites.cmake)

# The bound of every test (a suite's cases together) but the soaks: it only
# turns a hang into a failure, so it is the same under every preset and
# long enough for a two-core machine whose cores are all busy, where a suite
# of minutes takes many times as long.
set(NIMBRA_TEST_TIMEOUT 1800)

function(add_module_tests module)
  cmake_parse_arguments(ARG "QT;FORK_SERVER" "TIMEOUT" "SOURCES;THREADS;LIBS;LABELS;ENV" ${ARGN})
  if(ARG_THREADS)
    add_module_threads_tests(${module})
    return()
  endif()
  set(labels ${module} ${ARG_LABELS})
  if(NIMBRA_TSAN_ONLY AND NOT "tsan" IN_LIST labels)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${NIMBRA_TEST_TIMEOUT})
  endif()
  set(env ${ARG_ENV})
  if(ARG_QT)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()

  set(target ${module}_tests)
  add_executable(${target} ${ARG_SOURCES})
  set_property(TARGET ${target} PROPERTY NIMBRA_TEST_ENV ${env})
  set(main testkit_main)
  if(ARG_FORK_SERVER)
    set(main testkit_fork_server_main)
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} ${main} testkit GTest::gmock)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-O0>)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  if("tsan" IN_LIST labels)
    add_dependencies(tsan-tests ${target})
  endif()

  register_module_tests(${module} ${target} "${labels}" "" ${ARG_TIMEOUT} "")
endfunction()

# The two binaries of add_module_tests(<module> ... THREADS ...), from the
# caller's parsed arguments (ARG_...).
macro(add_module_threads_tests module)
  if("tsan" IN_LIST ARG_LABELS)
    message(FATAL_ERROR "${module}: THREADS gives the threaded files the tsan label; LABELS names no tsan")
  endif()
  set(threads_sources "")
  foreach(file IN LISTS ARG_THREADS)
    get_filename_component(file ${file} ABSOLUTE)
    list(APPEND threads_sources ${file})
  endforeach()
  set(other_sources "")
  foreach(file IN LISTS ARG_SOURCES)
    get_filename_component(absolute ${file} ABSOLUTE)
    if(NOT absolute IN_LIST threads_sources)
      list(APPEND other_sources ${file})
    endif()
  endforeach()
  set(shared LIBS ${ARG_LIBS} ENV ${ARG_ENV})
  foreach(option QT FORK_SERVER)
    if(ARG_${option})
      list(APPEND shared ${option})
    endif()
  endforeach()
  if(ARG_TIMEOUT)
    list(APPEND shared TIMEOUT ${ARG_TIMEOUT})
  endif()
  add_module_tests(${module} SOURCES ${other_sources} ${shared} LABELS ${ARG_LABELS})
  add_module_tests(${module}_threads SOURCES ${threads_sources} ${shared} LABELS ${module} ${ARG_LABELS} tsan)
endmacro()

function(add_module_test_env target)
  if(TARGET ${target})
    set_property(TARGET ${target} APPEND PROPERTY NIMBRA_TEST_ENV ${ARGN})
  endif()
endfunction()

function(add_module_soak module)
  cmake_parse_arguments(ARG "" "RUNS;FILTER;TIMEOUT" "LABELS;ENV" ${ARGN})
  set(labels ${module} ${ARG_LABELS})
  if(NOT TARGET ${ARG_RUNS} OR (NIMBRA_TSAN_ONLY AND NOT "tsan" IN_LIST labels))
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${NIMBRA_TEST_TIMEOUT})
  endif()
  register_module_tests(${module} ${ARG_RUNS} "${labels}" "${ARG_ENV}" ${ARG_TIMEOUT} "${ARG_FILTER}")
endfunction()

# Registers the test suites of <target> whose cases <filter> selects as
# CTest entries (a few suites to an entry, a soak's one) under <module>'s
# labels and timeout, with <target>'s
# environment (NIMBRA_TEST_ENV, read when the build files are generated, so
# that add_module_test_env may add to it later) followed by <env>; the
# suites are listed when ctest runs (cmake/ModuleSuites.cmake).
function(register_module_tests module target labels env timeout filter)
  # A soak binary runs the same tests as its short variant at length; its
  # tests get a prefix, since ctest sets properties by name and the short
  # variant would otherwise carry the soak label too.
  set(prefix "")
  if("soak" IN_LIST labels)
    set(prefix "soak:")
  endif()
  # Up to five suites share a process, but a soak's: each runs long. A
  # suite leaves no thread running behind it: one that forks a server from
  # the test process (testkit::ForkedServer) needs it single-threaded (the
  # thread sanitizer stops a child that starts threads after a
  # multi-threaded fork).
  set(per_entry 5)
  if(prefix)
    set(per_entry 1)
  endif()
  # The timeout is the module's, for all the cases of an entry together.
  if(timeout LESS NIMBRA_TEST_TIMEOUT)
    set(timeout ${NIMBRA_TEST_TIMEOUT})
  endif()
  set(config ${CMAKE_CURRENT_BINARY_DIR}/${module}_suites.cmake)
  file(GENERATE OUTPUT ${config} CONTENT
"set(suites_binary [==[$<TARGET_FILE:${target}>]==])
set(suites_list [==[${CMAKE_CURRENT_BINARY_DIR}/${module}_suites.txt]==])
set(suites_config [==[${config}]==])
set(suites_filter [==[${filter}]==])
set(suites_prefix [==[${prefix}]==])
set(suites_per_entry ${per_entry})
set(suites_module [==[${module}]==])
set(suites_labels [==[${labels}]==])
set(suites_env [==[$<GENEX_EVAL:$<TARGET_PROPERTY:${target},NIMBRA_TEST_ENV>>;${env}]==])
set(suites_timeout ${timeout})
set(suites_dir [==[${CMAKE_CURRENT_BINARY_DIR}]==])
include([==[${NIMBRA_MODULE_SUITES_SCRIPT}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${config})
endfunction()

function(add_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  set(labels fuzz ${ARG_LABELS})
  if(NIMBRA_TSAN_ONLY AND NOT "tsan" IN_LIST labels)
    return()
  endif()
  add_library(${name}_replay_entry OBJECT ${ARG_SOURCES})
  target_compile_definitions(${name}_replay_entry PRIVATE LLVMFuzzerTestOneInput=${name}_test_one_input)
  target_compile_options(${name}_replay_entry PRIVATE $<$<CONFIG:Debug>:-O0>)
  target_link_libraries(${name}_replay_entry PUBLIC ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY NIMBRA_FUZZ_REPLAY_TARGETS ${name})
  if("tsan" IN_LIST labels)
    set_property(GLOBAL PROPERTY NIMBRA_FUZZ_REPLAY_TSAN ON)
  endif()
  add_test(NAME ${name}_replay
           COMMAND fuzz_replay ${name} ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS})
  set_tests_properties(${name}_replay PROPERTIES LABELS "${labels}" TIMEOUT ${NIMBRA_TEST_TIMEOUT}
                       ENVIRONMENT "${ARG_ENV}")
  if(FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(${name}_fuzzer ${ARG_SOURCES})
    target_compile_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
    target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name}_fuzzer PRIVATE ${ARG_LIBS})
    add_dependencies(fuzzers ${name}_fuzzer)
    if(NOT DEFINED FUZZ_SECONDS)
      set(FUZZ_SECONDS 600)
    endif()
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
    file(MAKE_DIRECTORY ${work})
    add_test(NAME ${name}_soak
             COMMAND ${name}_fuzzer -max_total_time=${FUZZ_SECONDS} ${work}
                     ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS})
    math(EXPR soak_timeout "${FUZZ_SECONDS} + 300")
    set_tests_properties(${name}_soak PROPERTIES LABELS "soak;${labels}" TIMEOUT ${soak_timeout}
                         ENVIRONMENT "${ARG_ENV}")
  endif()
endfunction()

# add_fuzz_replay_program()
#   The program fuzz_replay of the replay tests (add_fuzz_target): every
#   target's entry object library and a generated table of their entry
#   points by name. Called once, after every fuzz target exists.
function(add_fuzz_replay_program)
  get_property(names GLOBAL PROPERTY NIMBRA_FUZZ_REPLAY_TARGETS)
  if(NOT names)
    return()
  endif()
  set(declarations "")
  set(rows "")
  foreach(name IN LISTS names)
    string(APPEND declarations "int ${name}_test_one_input(const uint8_t* data, size_t size);\n")
    string(APPEND rows "    {\"${name}\", ${name}_test_one_input},\n")
  endforeach()
  set(table ${CMAKE_BINARY_DIR}/fuzz_replay_targets.cpp)
  file(CONFIGURE OUTPUT ${table} @ONLY CONTENT
"// Generated by add_fuzz_replay_program (cmake/ModuleTests.cmake).
#include \"testkit/fuzz_replay.h\"

extern \"C\" {
@declarations@}

namespace testkit {

std::span<const FuzzTarget> FuzzTargets() {
  static const FuzzTarget targets[] = {
@rows@  };
  return targets;
}

}  // namespace testkit
")
  list(TRANSFORM names APPEND _replay_entry OUTPUT_VARIABLE entries)
  add_executable(fuzz_replay ${table})
  target_link_libraries(fuzz_replay PRIVATE testkit_fuzz_replay ${entries})
  get_property(tsan GLOBAL PROPERTY NIMBRA_FUZZ_REPLAY_TSAN)
  if(tsan)
    add_dependencies(tsan-tests fuzz_replay)
  endif()
endfunction()
