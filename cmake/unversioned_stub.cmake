# kovrin_link_by_soname(IMPORTED_TARGET): programs that link the shared library IMPORTED_TARGET
# link instead a stub that has its soname and its function names and no symbol versions, so
# that at run time they ask for the library by its soname alone. Debian's libcurl versions its
# symbols (CURL_OPENSSL_4) and the RHEL family's does not: a program that asked for the Debian
# version could not be installed there, and its loader would warn at every start. The stub is
# never loaded: its file is not named after the soname, which is what the loader looks for, so
# the programs find the real library where the system keeps it.
function(kovrin_link_by_soname imported_target)
  get_target_property(library ${imported_target} LOCATION)
  get_filename_component(library ${library} REALPATH)
  execute_process(COMMAND objdump -p ${library} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT dynamic MATCHES "SONAME +([^\n]+)")
    message(FATAL_ERROR "objdump -p ${library}: no soname found")
  endif()
  set(soname ${CMAKE_MATCH_1})
  execute_process(COMMAND nm -D --defined-only --format=posix ${library} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm -D ${library} failed")
  endif()
  # Lines such as "curl_easy_init@@CURL_OPENSSL_4 T 0000000000032a40 0000000000000064": the
  # functions only, without their versions. Their types do not matter to the linker.
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*(@@?[A-Za-z0-9_.]+)? [TWi] " lines "${symbols}")
  set(functions)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "(@.*)? [TWi] $" "" function "${line}")
    list(APPEND functions ${function})
  endforeach()
  list(REMOVE_DUPLICATES functions)
  set(source "// The functions of ${soname} by name only, for linking (cmake/unversioned_stub.cmake).\n")
  foreach(function IN LISTS functions)
    string(APPEND source "extern \"C\" void ${function}() {}\n")
  endforeach()

  string(MAKE_C_IDENTIFIER "${soname}_stub" stub)
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${stub}.cpp CONTENT "${source}" @ONLY)
  add_library(${stub} SHARED ${CMAKE_CURRENT_BINARY_DIR}/${stub}.cpp)
  set_target_properties(${stub} PROPERTIES PREFIX "" NO_SONAME ON LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${stub})
  target_link_options(${stub} PRIVATE -Wl,-soname,${soname})

  set(stub_file ${CMAKE_CURRENT_BINARY_DIR}/${stub}/${stub}.so)
  get_target_property(configurations ${imported_target} IMPORTED_CONFIGURATIONS)
  set(properties IMPORTED_LOCATION)
  foreach(configuration IN LISTS configurations)
    if(configuration)
      list(APPEND properties IMPORTED_LOCATION_${configuration})
    endif()
  endforeach()
  foreach(property IN LISTS properties)
    set_property(TARGET ${imported_target} PROPERTY ${property} ${stub_file})
  endforeach()
  # Built before anything links it.
  set_property(TARGET ${imported_target} APPEND PROPERTY INTERFACE_LINK_LIBRARIES ${stub})
endfunction()
