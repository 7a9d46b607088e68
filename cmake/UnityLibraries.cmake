# unity_build_libraries(<dir>)
#   Compiles every static library defined in <dir> and its subdirectories in
#   unity batches, as the test modules already do (see ModuleTests.cmake).
#   Every file parses the engine, Qt and standard headers again; in batches
#   of eight the sanitizer build of nimbra_storage took 44 % less compiler
#   time than file by file, nimbra_sql, nimbra_components and hammerlook_qt
#   about 20 % less; plat_xml, five files of light headers, took 4 s more.
#   The libraries were the larger part of a cold build.
#   Called once, after every library exists.
#
#   Files of one batch share a translation unit. A file-local name
#   (anonymous namespace, static function, file-scope using, macro) that
#   another file of the same library also defines is either the copy of a
#   shared name (then the file uses the shared one) or gets a name of its
#   own. A file that cannot share a unit is marked SKIP_UNITY_BUILD_INCLUSION
#   beside its library, with the reason: most often a class of wider linkage
#   that holds a file-local type, which GCC accepts only in the main file
#   (-Wsubobject-linkage).
#
# write_unity_batches(<dir>)
#   Writes the batch files of every target under <dir> that asks for a
#   unity build (UNITY_BUILD ON, UNITY_BUILD_BATCH_SIZE), in place of
#   CMake's own. CMake's batch files include each source by its absolute
#   path, so a clone in another folder (CI's) compiled different text and
#   never met the compiler cache that an earlier clone filled. Ours include
#   each source by its path from the repository root, which is on every
#   target's include path: the same text in every clone. The batches are
#   CMake's: the target's C++ sources in their order, eight at a time,
#   leaving out the files CMake leaves out (SKIP_UNITY_BUILD_INCLUSION, or
#   their own compile options, definitions, flags or include directories)
#   and generated files. A batch file is rewritten only when its text
#   changes, so a reconfiguration rebuilds nothing. Called once, after every
#   target exists.
set(NIMBRA_LIBRARY_UNITY_BATCH 8)

function(unity_build_libraries dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      set_target_properties(${target} PROPERTIES
        UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${NIMBRA_LIBRARY_UNITY_BATCH})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    unity_build_libraries(${subdir})
  endforeach()
endfunction()

function(write_unity_batches dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(unity ${target} UNITY_BUILD)
    if(unity)
      write_target_unity_batches(${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    write_unity_batches(${subdir})
  endforeach()
endfunction()

# True in <out> when <path>, a C++ source of <target>, may share a batch.
function(unity_batchable target path out)
  set(${out} FALSE PARENT_SCOPE)
  if(NOT path MATCHES "\\.(cpp|cc|cxx)$")
    return()
  endif()
  cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${path}" NORMALIZE in_sources)
  cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${path}" NORMALIZE in_build)
  if(NOT in_sources OR in_build)
    return()
  endif()
  foreach(property SKIP_UNITY_BUILD_INCLUSION GENERATED COMPILE_OPTIONS COMPILE_DEFINITIONS
                   COMPILE_FLAGS INCLUDE_DIRECTORIES)
    get_source_file_property(value "${path}" TARGET_DIRECTORY ${target} ${property})
    if(value)
      return()
    endif()
  endforeach()
  set(${out} TRUE PARENT_SCOPE)
endfunction()

function(write_target_unity_batches target)
  get_target_property(size ${target} UNITY_BUILD_BATCH_SIZE)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  get_target_property(automoc ${target} AUTOMOC)
  set(kept "")
  set(batched "")
  foreach(source IN LISTS sources)
    if(source MATCHES "\\$<")
      list(APPEND kept "${source}")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE OUTPUT_VARIABLE path)
    unity_batchable(${target} "${path}" batchable)
    if(batchable)
      list(APPEND batched "${path}")
    else()
      list(APPEND kept "${source}")
    endif()
  endforeach()

  set(batch_files "")
  set(text "")
  set(count 0)
  list(LENGTH batched total)
  foreach(path IN LISTS batched)
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY "${CMAKE_SOURCE_DIR}" OUTPUT_VARIABLE relative)
    string(APPEND text "#include \"${relative}\"\n")
    math(EXPR count "${count} + 1")
    math(EXPR batch_end "${count} % ${size}")
    if(batch_end EQUAL 0 OR count EQUAL total)
      list(LENGTH batch_files index)
      set(file "${binary_dir}/unity/${target}_${index}.cpp")
      file(CONFIGURE OUTPUT "${file}" CONTENT "// Generated: one unity batch of ${target}.\n${text}" @ONLY)
      list(APPEND batch_files "${file}")
      set(text "")
    endif()
  endforeach()

  # Qt's moc scans the target's own sources, so a Qt target keeps them,
  # compiled only through their batch.
  if(automoc AND batched)
    set_source_files_properties(${batched} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
    list(APPEND kept ${batched})
  endif()
  list(APPEND kept ${batch_files})
  set_target_properties(${target} PROPERTIES UNITY_BUILD OFF SOURCES "${kept}")
endfunction()
