# Registers the GoogleTest suites of a test binary as CTest entries, a few
# consecutive suites to an entry (cmake/ModuleTests.cmake says how many). ctest
# includes this file (through a module's TEST_INCLUDE_FILES) each time it
# starts, after the file that module's registration wrote has set:
#   suites_binary    the test binary
#   suites_list      where the binary's --gtest_list_tests output is kept;
#                    listed again only when the binary or suites_config is
#                    newer than it
#   suites_config    the module's include file
#   suites_filter    gtest filter of the cases to register (empty: all)
#   suites_prefix    prefix of every entry's name
#   suites_per_entry how many consecutive suites an entry runs
#   suites_module    the module, which names an entry whose suite name an
#                    earlier module's entry has already taken ("module:Suite")
#   suites_labels, suites_env, suites_timeout, suites_dir
#                    properties of every entry (suites_dir: working directory)
#
# A suite is the part of a case's full name before the first ".", so a
# parameterised suite "Prefix/Suite" is one suite. An entry runs the binary
# with --gtest_filter=Suite.*:Other.* (with a filter, the selected cases by
# name); gtest names failing cases in the output. The entry is named after
# its suites joined by "+", so that ctest -R Suite still selects it. Each
# process costs about half a CPU-second of sanitizer start and exit (the
# leak check scans the whole image), more than most suites' cases: with
# one suite to an entry that was a sixth of the dev suite's CPU time.

# ctest reads this file with no policies set.
cmake_policy(VERSION 3.25)

# A build that leaves the binary out (the fuzz preset builds only the fuzz
# targets) registers one entry that fails and says so, under the module's
# labels: a label filter that selects other tests is not stopped by it.
if(NOT EXISTS "${suites_binary}")
  set(name "${suites_prefix}${suites_module}:not_built")
  add_test("${name}" "${CMAKE_COMMAND}" -E echo "${suites_binary} was not built")
  set_tests_properties("${name}" PROPERTIES
    LABELS "${suites_labels}"
    WILL_FAIL TRUE)
  return()
endif()

if(NOT EXISTS "${suites_list}"
   OR "${suites_binary}" IS_NEWER_THAN "${suites_list}"
   OR "${suites_config}" IS_NEWER_THAN "${suites_list}")
  set(list_args --gtest_list_tests)
  if(suites_filter)
    list(APPEND list_args "--gtest_filter=${suites_filter}")
  endif()
  execute_process(COMMAND "${suites_binary}" ${list_args}
                  WORKING_DIRECTORY "${suites_dir}"
                  TIMEOUT ${suites_timeout}
                  OUTPUT_VARIABLE listing
                  ERROR_VARIABLE listing_errors
                  RESULT_VARIABLE listing_result)
  if(NOT listing_result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${suites_binary} failed (${listing_result}):\n"
                        "${listing}${listing_errors}")
  endif()
  file(WRITE "${suites_list}" "${listing}")
endif()

# The binary's environment and a soak's own entries, either of which may be
# empty.
list(REMOVE_ITEM suites_env "")

file(STRINGS "${suites_list}" listing_lines)
set(suites_names "")
set(suite "")
foreach(line IN LISTS listing_lines)
  # "Suite.  # TypeParam = ..." opens a suite, "  Case  # GetParam() = ..."
  # is one of its cases; anything else (a library's own output) is skipped.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites_names "${suite}")
    set("suites_cases_${suite}" "")
  elseif(suite AND line MATCHES "^  ([^ ]+)( .*)?$")
    list(APPEND "suites_cases_${suite}" "${suite}.${CMAKE_MATCH_1}")
  endif()
endforeach()

# The gtest filter of one suite: its cases' pattern, or with a filter the
# selected cases by name. gtest filters have no escape: a character they
# read as a pattern or a separator stands as "?" (any one character).
function(suite_filter suite out)
  string(REGEX REPLACE "[-*?:]" "?" pattern "${suite}")
  set(filter "${pattern}.*")
  if(suites_filter)
    string(REGEX REPLACE "[-*?:]" "?" filter "${suites_cases_${suite}}")
    string(REPLACE ";" ":" filter "${filter}")
  endif()
  set(${out} "${filter}" PARENT_SCOPE)
endfunction()

# A suite's part of an entry's name: the suite, or "module:Suite" when an
# earlier module has a suite of that name.
function(suite_entry_name suite out)
  get_property(taken GLOBAL PROPERTY NIMBRA_SUITE_NAMES)
  set(name "${suite}")
  if("${suites_prefix}${suite}" IN_LIST taken)
    set(name "${suites_module}:${suite}")
  endif()
  set_property(GLOBAL APPEND PROPERTY NIMBRA_SUITE_NAMES "${suites_prefix}${suite}")
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

function(add_suites_entry names filters)
  string(REPLACE ";" "+" name "${suites_prefix}${names}")
  string(REPLACE ";" ":" filter "${filters}")
  add_test("${name}" "${suites_binary}" "--gtest_filter=${filter}")
  set_tests_properties("${name}" PROPERTIES
    LABELS "${suites_labels}"
    ENVIRONMENT "${suites_env}"
    TIMEOUT "${suites_timeout}"
    WORKING_DIRECTORY "${suites_dir}")
endfunction()

set(entry_names "")
set(entry_filters "")
foreach(suite IN LISTS suites_names)
  suite_filter("${suite}" filter)
  suite_entry_name("${suite}" name)
  list(APPEND entry_names "${name}")
  list(APPEND entry_filters "${filter}")
  list(LENGTH entry_names count)
  if(count EQUAL suites_per_entry)
    add_suites_entry("${entry_names}" "${entry_filters}")
    set(entry_names "")
    set(entry_filters "")
  endif()
endforeach()
if(entry_names)
  add_suites_entry("${entry_names}" "${entry_filters}")
endif()
