# The .deb's Static-Built-Using field: the source packages of the static libraries that the
# static programs hold (the C library, the C++ runtime, zlib, libyaml), at the versions of the
# machine that builds them, so that a security update of one shows which packages to rebuild.
# CPack writes no such field; cmake/add_static_built_using.cmake adds it to the built .deb.
set(kovrin_static_libraries libc.a libstdc++.a libgcc.a libgcc_eh.a libz.a libyaml.a)

find_program(DPKG_QUERY dpkg-query)
if(DPKG_QUERY)
  set(sources)
  foreach(library IN LISTS kovrin_static_libraries)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${library}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(path "${path}" REALPATH)
    execute_process(COMMAND ${DPKG_QUERY} -S ${path} OUTPUT_VARIABLE owner RESULT_VARIABLE rc ERROR_QUIET)
    if(NOT rc EQUAL 0 OR NOT owner MATCHES "^([^:, ]+)")
      message(FATAL_ERROR "${library} (${path}) belongs to no Debian package: cannot name it in Static-Built-Using")
    endif()
    execute_process(COMMAND ${DPKG_QUERY} -W "-f=\${source:Package} (= \${source:Version})" ${CMAKE_MATCH_1}
                    OUTPUT_VARIABLE source)
    list(APPEND sources "${source}")
  endforeach()
  list(REMOVE_DUPLICATES sources)
  list(SORT sources)
  list(JOIN sources ", " CPACK_KOVRIN_STATIC_BUILT_USING)
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/add_static_built_using.cmake)
endif()
