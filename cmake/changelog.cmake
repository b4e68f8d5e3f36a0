# The project's changelog, packaging/changelog.Debian, is the one record of its releases. From
# it come the date of the builds (KOVRIN_SOURCE_DATE_EPOCH, the time of the newest entry: the
# manual pages carry it, so that two builds of one source are the same on any day) and the
# changelog of the .rpm (kovrin_rpm_changelog, a file in the build tree).

# The seconds since the epoch of a changelog date such as "Tue, 15 Dec 2026 19:41:45 +0000".
function(kovrin_changelog_epoch date out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C date -u -d "${date}" +%s
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${kovrin_changelog}: cannot read the date \"${date}\": ${err}")
  endif()
  set(${out} ${epoch} PARENT_SCOPE)
endfunction()

set(kovrin_changelog ${PROJECT_SOURCE_DIR}/packaging/changelog.Debian)
set(kovrin_rpm_changelog ${PROJECT_BINARY_DIR}/changelog.rpm)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kovrin_changelog})

# Each Debian entry
#
#   kovrin-common (VERSION) unstable; urgency=medium
#
#     * change,
#       continued
#
#    -- NAME <MAIL>  Tue, 15 Dec 2026 19:41:45 +0000
#
# becomes, in the same order (newest first),
#
#   * Tue Dec 15 2026 NAME <MAIL> - VERSION
#   - change,
#     continued
function(kovrin_read_changelog)
  file(STRINGS ${kovrin_changelog} lines)
  set(rpm_text "")
  set(version "")
  set(changes "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^kovrin-common \\(([^)]+)\\) ")
      set(version ${CMAKE_MATCH_1})
      set(changes "")
    elseif(line MATCHES "^  \\* (.*)$")
      string(APPEND changes "- ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^    (.*)$")
      string(APPEND changes "  ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^ -- (.+>)  (.+)$")
      set(author ${CMAKE_MATCH_1})
      kovrin_changelog_epoch("${CMAKE_MATCH_2}" epoch)
      if(NOT DEFINED newest)
        set(newest ${epoch})
      endif()
      execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C date -u -d "@${epoch}" "+%a %b %d %Y"
                      OUTPUT_VARIABLE day OUTPUT_STRIP_TRAILING_WHITESPACE)
      string(APPEND rpm_text "* ${day} ${author} - ${version}\n${changes}\n")
    elseif(NOT line STREQUAL "")
      message(FATAL_ERROR "${kovrin_changelog}: a line of no known form: \"${line}\"")
    endif()
  endforeach()
  if(NOT DEFINED newest)
    message(FATAL_ERROR "${kovrin_changelog}: no entry ends with its maintainer's line and date")
  endif()
  string(STRIP "${rpm_text}" rpm_text)
  file(WRITE ${kovrin_rpm_changelog} "${rpm_text}\n")
  set(KOVRIN_SOURCE_DATE_EPOCH ${newest} PARENT_SCOPE)
endfunction()
kovrin_read_changelog()
