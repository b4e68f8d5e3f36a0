# Turns one scdoc page into roff, checks that man renders it without a warning, and writes it
# compressed as Debian wants it (gzip -9, no name or time stamp). The page's date is that of
# SOURCE_DATE_EPOCH, not the day of the build, so that builds are reproducible.
#
#   cmake -DSCDOC=... -DMAN=... -DVERSION=... -DSOURCE_DATE_EPOCH=... -DSOURCE=x.1.scd -DOUTPUT=x.1.gz
#         -P render_man_page.cmake
cmake_minimum_required(VERSION 3.25)
file(READ ${SOURCE} text)
string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
get_filename_component(name ${OUTPUT} NAME_WLE)
set(scd ${OUTPUT}.scd)
set(roff ${OUTPUT}.roff)
file(WRITE ${scd} "${text}")

execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH} ${SCDOC}
                INPUT_FILE ${scd} OUTPUT_FILE ${roff} ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "scdoc ${SOURCE}: ${err}")
endif()

# man -l renders through groff; --warnings makes groff tell of every doubtful request.
execute_process(COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=80 ${MAN} --warnings -E UTF-8 -l ${roff}
                OUTPUT_VARIABLE rendered ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "" OR NOT rendered MATCHES "NAME")
  message(FATAL_ERROR "man -l ${name} (from ${SOURCE}) does not render cleanly (status ${rc}):\n${err}")
endif()

execute_process(COMMAND gzip -9n -c ${roff} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip ${roff} failed")
endif()
file(REMOVE ${scd} ${roff})
