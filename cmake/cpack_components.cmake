# Read by cpack for each of its generators: a package holds the programs' own install
# components, which are all that `cmake --install` lays out (the .rpm leaves out "spoolship"),
# and the packages' own components (cmake/packaging.cmake): "package" and the one named after
# its kind, "deb" or "rpm".
list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 kovrin_build_dir)
string(TOLOWER ${CPACK_GENERATOR} kovrin_package_kind)
set(CPACK_INSTALL_CMAKE_PROJECTS)
set(kovrin_components Unspecified package ${kovrin_package_kind})
# spoolship links libnats, which Debian packages and the RHEL family's repositories do not.
if(kovrin_package_kind STREQUAL "deb")
  list(APPEND kovrin_components spoolship)
endif()
foreach(component ${kovrin_components})
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS ${kovrin_build_dir} kovrin_common ${component} /)
endforeach()
