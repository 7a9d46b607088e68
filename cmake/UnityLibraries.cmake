# unity_build_libraries(<dir>)
#   Compiles every static library defined in <dir> and its subdirectories in
#   unity batches (CMake's UNITY_BUILD), as the test modules already do (see
#   ModuleTests.cmake). Every file parses the engine, Qt and standard headers
#   again; in batches of eight the sanitizer build of nimbra_storage took 44 %
#   less compiler time than file by file, nimbra_sql, nimbra_components and
#   hammerlook_qt about 20 % less; plat_xml, five files of light headers,
#   took 4 s more. The libraries were the larger part of a cold build.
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
