# Run by cpack after it has built a package (CPACK_POST_BUILD_SCRIPTS): adds the field
# Static-Built-Using, CPACK_KOVRIN_STATIC_BUILT_USING, to the control file of the .deb and
# builds it again from the same files, owned by root as CPack has them.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${tree}/DEBIAN/control control)
  string(REGEX REPLACE "\n(Description:)" "\nStatic-Built-Using: ${CPACK_KOVRIN_STATIC_BUILT_USING}\n\\1"
         control "${control}")
  file(WRITE ${tree}/DEBIAN/control "${control}")
  execute_process(COMMAND dpkg-deb --root-owner-group --build ${tree} ${deb}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
