# Lists the suites of a gtest program and writes one ctest entry per suite, for programs whose
# tests share what their suite sets up (a window host) and follow on each other. ctest includes
# this (through the file dustpail_display_suites writes) when it starts, so the entries follow
# the program as it was last built. Set before including:
#   PROGRAM   the test program
#   LAUNCHER  what runs it (xvfb-run … dbus-run-session --), a list
#   FILTER    the tests to take (a --gtest_filter pattern), or empty for all
#   EXTRA     more arguments to the program, a list
#   PREFIX    the entries' names' prefix (an entry is PREFIX.Suite)
#   TIMEOUT, COST  the entries' properties
#   OUT       the ctest file to write
set(filter_arg)
if(FILTER)
  set(filter_arg "--gtest_filter=${FILTER}")
endif()
execute_process(
  COMMAND ${LAUNCHER} "${PROGRAM}" --gtest_list_tests ${filter_arg}
  TIMEOUT 120
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${PROGRAM} failed (${result}):\n${listing}\n${errors}")
endif()

# A suite's line is its name and a dot ("Window."), perhaps with a comment; its tests' lines
# are indented under it.
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #]+)\\.( |$)")
    list(APPEND suites "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT suites)
  message(FATAL_ERROR "${PROGRAM} listed no test suites:\n${listing}")
endif()

function(quoted out)
  set(text)
  foreach(arg IN LISTS ARGN)
    string(APPEND text " [==[${arg}]==]")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(script)
foreach(suite IN LISTS suites)
  quoted(command ${LAUNCHER} "${PROGRAM}" "--gtest_filter=${suite}.*" ${EXTRA})
  string(APPEND script "add_test([==[${PREFIX}.${suite}]==]${command})\n")
  string(APPEND script "set_tests_properties([==[${PREFIX}.${suite}]==] PROPERTIES TIMEOUT ${TIMEOUT} COST ${COST})\n")
endforeach()
file(WRITE "${OUT}" "${script}")
