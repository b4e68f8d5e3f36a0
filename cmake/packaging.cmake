# The .deb and .rpm packages: `cpack` in a build tree writes both to dist/ there, from
# what `cmake --install` puts under /usr. scripts/package builds them from a clean tree.

set(KOVRIN_PACKAGE_MAINTAINER "kovrin-common maintainers <maintainers@kovrin-common.invalid>" CACHE STRING
    "Maintainer named in the packages")
set(KOVRIN_PACKAGE_RELEASE 1 CACHE STRING "Release of the packages: their revision of the project's version")

# The Debian changelog heads the package's documentation, and its newest entry must name the
# version the package has; a version raised in one place only stops the configuration.
set(kovrin_changelog ${PROJECT_SOURCE_DIR}/packaging/changelog.Debian)
file(STRINGS ${kovrin_changelog} kovrin_changelog_head LIMIT_COUNT 1)
set(kovrin_package_version "${PROJECT_VERSION}-${KOVRIN_PACKAGE_RELEASE}")
if(NOT kovrin_changelog_head MATCHES "^kovrin-common \\(${kovrin_package_version}\\) ")
  message(FATAL_ERROR "${kovrin_changelog}: its first entry is not for version ${kovrin_package_version}: "
                      "${kovrin_changelog_head}")
endif()

set(kovrin_docdir ${CMAKE_INSTALL_DATADIR}/doc/kovrin-common)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
  COMMAND gzip -9n -c ${kovrin_changelog} > ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
  DEPENDS ${kovrin_changelog}
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
        DESTINATION ${kovrin_docdir})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME kovrin-common)

set(CPACK_GENERATOR DEB RPM)
set(CPACK_PACKAGE_NAME kovrin-common)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KOVRIN_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_VENDOR "kovrin-common")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "message gateway, queue inspector, failure reporter and intensity runner")
# Read here rather than named as CPACK_PACKAGE_DESCRIPTION_FILE, which CPack would escape as XML.
file(READ ${PROJECT_SOURCE_DIR}/packaging/description.txt CPACK_PACKAGE_DESCRIPTION)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX dist)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KOVRIN_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps adds what the dynamic helper links (libcurl among it); lsblk is run by
# calmexec. util-linux is essential, so it is named with the first version that has lsblk.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "util-linux (>= 2.19)")

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE ${KOVRIN_PACKAGE_RELEASE})
set(CPACK_RPM_PACKAGE_LICENSE "Proprietary")
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
set(CPACK_RPM_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
# rpmbuild finds the helper's libraries itself.
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
set(CPACK_RPM_PACKAGE_REQUIRES "util-linux")
# What only Debian reads stays out of the .rpm.
set(CPACK_RPM_USER_FILELIST
    "%exclude /usr/share/lintian/overrides/kovrin-common"
    "%exclude /usr/share/doc/kovrin-common/changelog.Debian.gz")
# Folders that the system and bash-completion own.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/libexec /usr/share/man /usr/share/man/man1 /usr/share/bash-completion /usr/share/bash-completion/completions /usr/share/lintian
    /usr/share/lintian/overrides)

include(CPack)
