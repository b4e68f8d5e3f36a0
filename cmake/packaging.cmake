# The .deb and .rpm packages: `cpack` in a build tree writes both to dist/ there, from
# what `cmake --install` puts under /usr. scripts/package builds them from a clean tree.

set(KOVRIN_PACKAGE_MAINTAINER "kovrin-common maintainers <maintainers@kovrin-common.invalid>" CACHE STRING
    "Maintainer named in the packages")
set(KOVRIN_PACKAGE_RELEASE 1 CACHE STRING "Release of the packages: their revision of the project's version")
set(KOVRIN_PACKAGE_URL "https://kovrin-common.invalid/" CACHE STRING "Home page named in the packages")

# The Debian changelog (cmake/changelog.cmake) heads the package's documentation, and its newest
# entry must name the version the package has; a version raised in one place only stops the
# configuration.
file(STRINGS ${kovrin_changelog} kovrin_changelog_head LIMIT_COUNT 1)
set(kovrin_package_version "${PROJECT_VERSION}-${KOVRIN_PACKAGE_RELEASE}")
if(NOT kovrin_changelog_head MATCHES "^kovrin-common \\(${kovrin_package_version}\\) ")
  message(FATAL_ERROR "${kovrin_changelog}: its first entry is not for version ${kovrin_package_version}: "
                      "${kovrin_changelog_head}")
endif()

# What only the packages hold, in install components of their own that `cmake --install`
# leaves out (EXCLUDE_FROM_ALL) and cpack adds (cmake/cpack_components.cmake): "package" for
# both, "deb" and "rpm" for one each.
set(kovrin_docdir ${CMAKE_INSTALL_DATADIR}/doc/kovrin-common)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
  COMMAND gzip -9n -c ${kovrin_changelog} > ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
  DEPENDS ${kovrin_changelog}
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${kovrin_docdir}
        COMPONENT package EXCLUDE_FROM_ALL)
# The suite's folders, with their modes; made at install time where systemd-tmpfiles is not.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tmpfiles.conf DESTINATION lib/tmpfiles.d RENAME kovrin-common.conf
        COMPONENT package EXCLUDE_FROM_ALL)
# The forwarder's service, one instance per stream, in the .deb with the forwarder.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/spoolship@.service DESTINATION lib/systemd/system
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz DESTINATION ${kovrin_docdir}
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME kovrin-common
        COMPONENT deb EXCLUDE_FROM_ALL)
# The .rpm owns the folders themselves; the .deb declares them in its tmpfiles.d entry, the
# convention on Debian, and makes them in its postinst.
install(DIRECTORY DESTINATION /var/kovrinx/gw.dir COMPONENT rpm EXCLUDE_FROM_ALL)
install(DIRECTORY DESTINATION /var/kovrinx/faultrelay.spool COMPONENT rpm EXCLUDE_FROM_ALL)

# The scripts that make the producers' group and the folders: the .deb's postinst runs both,
# the .rpm makes the group before it unpacks the folders that have it.
set(kovrin_postinst ${CMAKE_CURRENT_BINARY_DIR}/postinst)
file(READ ${PROJECT_SOURCE_DIR}/packaging/add_group.sh kovrin_add_group)
file(READ ${PROJECT_SOURCE_DIR}/packaging/make_folders.sh kovrin_make_folders)
file(WRITE ${kovrin_postinst} "#!/bin/sh\nset -e\n\n${kovrin_add_group}\n${kovrin_make_folders}")

set(CPACK_GENERATOR DEB RPM)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_components.cmake)
set(CPACK_PACKAGE_NAME kovrin-common)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KOVRIN_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_VENDOR "kovrin-common")
set(CPACK_PACKAGE_HOMEPAGE_URL ${KOVRIN_PACKAGE_URL})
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
# dpkg-shlibdeps adds what the dynamic programs link (libcurl for the helper, libnats for
# spoolship, among it); lsblk is run by
# calmexec. util-linux is essential, so it is named with the first version that has lsblk;
# passwd has the groupadd of the postinst.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "util-linux (>= 2.19), passwd")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${kovrin_postinst})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(${PROJECT_SOURCE_DIR}/cmake/static_built_using.cmake)

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
# Not relocatable: its scriptlets read the fixed tmpfiles.d path, and the folders are absolute.
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_PACKAGE_RELEASE ${KOVRIN_PACKAGE_RELEASE})
set(CPACK_RPM_PACKAGE_LICENSE "Proprietary")
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
set(CPACK_RPM_PACKAGE_SUMMARY "Message gateway, queue inspector, failure reporter and intensity runner")
set(CPACK_RPM_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RPM_CHANGELOG_FILE ${kovrin_rpm_changelog})
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${KOVRIN_PACKAGE_MAINTAINER}")
# rpmbuild finds the helper's libraries itself: libcurl and zlib by soname, glibc and libstdc++
# by the versions of their symbols that it uses.
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
set(CPACK_RPM_PACKAGE_REQUIRES "util-linux")
set(CPACK_RPM_PACKAGE_REQUIRES_PRE "shadow-utils")
set(CPACK_RPM_PRE_INSTALL_SCRIPT_FILE ${PROJECT_SOURCE_DIR}/packaging/add_group.sh)
set(CPACK_RPM_POST_INSTALL_SCRIPT_FILE ${PROJECT_SOURCE_DIR}/packaging/make_folders.sh)
set(CPACK_RPM_USER_FILELIST
    "%license /usr/share/doc/kovrin-common/copyright"
    "%dir %attr(0755,root,root) /var/kovrinx"
    "%dir %attr(2770,root,kovrinx) /var/kovrinx/gw.dir"
    "%dir %attr(0700,root,root) /var/kovrinx/faultrelay.spool")
# Folders that the system and bash-completion own.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/libexec /usr/share/man /usr/share/man/man1 /usr/share/bash-completion /usr/share/bash-completion/completions
    /usr/lib/tmpfiles.d /var)

include(CPack)
