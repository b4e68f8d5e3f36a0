# Read by cpack for each of its generators: a package holds the programs' own install
# component, which is all that `cmake --install` lays out, and the packages' own components
# (cmake/packaging.cmake): "package" and the one named after its kind, "deb" or "rpm".
list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 kovrin_build_dir)
string(TOLOWER ${CPACK_GENERATOR} kovrin_package_kind)
set(CPACK_INSTALL_CMAKE_PROJECTS)
foreach(component Unspecified package ${kovrin_package_kind})
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS ${kovrin_build_dir} kovrin_common ${component} /)
endforeach()
