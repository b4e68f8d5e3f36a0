# cmake -DCXX=... -DINCLUDE_DIR=... -DSOURCE=bad_formats.cpp -P expect_build_failures.cmake
#
# Compiles SOURCE without a case, which must succeed, then once for each
# "#if defined(CASE_name)  // fails with: TEXT" line, which must fail with TEXT in the
# compiler's messages.
set(compile ${CXX} -std=c++23 -fsyntax-only -I${INCLUDE_DIR} ${SOURCE})

execute_process(COMMAND ${compile} RESULT_VARIABLE code ERROR_VARIABLE messages)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the calls that fit do not compile:\n${messages}")
endif()

file(STRINGS ${SOURCE} cases REGEX "^#(el)?if defined\\(CASE_[a-z_]+\\) +// fails with: ")
list(LENGTH cases count)
if(count EQUAL 0)
  message(FATAL_ERROR "no case in ${SOURCE}")
endif()
set(faults "")
foreach(line IN LISTS cases)
  string(REGEX REPLACE "^#(el)?if defined\\((CASE_[a-z_]+)\\) +// fails with: (.*)$" "\\2;\\3" parts "${line}")
  list(GET parts 0 name)
  list(GET parts 1 want)
  execute_process(COMMAND ${compile} -D${name} RESULT_VARIABLE code ERROR_VARIABLE messages)
  if(code EQUAL 0)
    string(APPEND faults "${name}: compiled, but must not\n")
  elseif(NOT messages MATCHES "${want}")
    string(APPEND faults "${name}: failed without \"${want}\":\n${messages}\n")
  endif()
endforeach()
if(faults)
  message(FATAL_ERROR "${faults}")
endif()
message(STATUS "${count} bad formats rejected at compile time")
