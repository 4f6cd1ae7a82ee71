# Runs one Qt Test program for CTest and holds it to the suite's skip rule:
# every skipped case is listed with its reason at the end of the output, and
# a skip counts as a failure unless its reason is on the allowed list that
# tests/CMakeLists.txt documents.
# A skip that names the platform the test runs on ("Linux only: ..." on
# Linux) comes from a guard written the wrong way round, and fails too.
#   cmake -DTEST_PROGRAM=<path> "-DALLOWED_SKIPS=<regex;...>" -DTEST_PLATFORM=<Windows|Linux|POSIX>
#         [-DTEST_EMULATOR=<runner>] -P run_qtest.cmake
# TEST_PLATFORM is the system the program runs on; TEST_EMULATOR runs a
# cross-built program (wine for the Windows build).

if(TEST_PLATFORM STREQUAL "Windows")
  set(own_platform "Windows only: ")
elseif(TEST_PLATFORM STREQUAL "Linux")
  set(own_platform "(Linux|POSIX) only: ")
elseif(TEST_PLATFORM STREQUAL "POSIX")
  set(own_platform "POSIX only: ")
else()
  message(FATAL_ERROR "run_qtest.cmake: TEST_PLATFORM must be Windows, Linux or POSIX, not \"${TEST_PLATFORM}\"")
endif()

if(TEST_EMULATOR)
  # Qt Test on Windows sends its report to the debugger when no console is
  # attached (and wine passes no QT_* variable to override that): the
  # report goes to a file beside the test instead.
  # A name of its own: CTest may run one program twice at once (the
  # time zone runs).
  get_filename_component(name "${TEST_PROGRAM}" NAME_WE)
  string(RANDOM LENGTH 12 run_id)
  set(report "${CMAKE_CURRENT_BINARY_DIR}/${name}.${run_id}.report.txt")
  file(REMOVE "${report}")
  execute_process(COMMAND ${TEST_EMULATOR} "${TEST_PROGRAM}" -o "${report},txt"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(EXISTS "${report}")
    file(READ "${report}" text)
    string(APPEND output "${text}")
    file(REMOVE "${report}")
  endif()
else()
  execute_process(COMMAND "${TEST_PROGRAM}" RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
endif()
message(NOTICE "${output}")

# A ";" in a reason would split it in CMake's list.
string(REPLACE ";" "," listable "${output}")
string(REGEX MATCHALL "SKIP   : [^\n]*" skips "${listable}")
set(refused 0)
foreach(skip IN LISTS skips)
  set(allowed FALSE)
  foreach(reason IN LISTS ALLOWED_SKIPS)
    if(skip MATCHES "${reason}")
      set(allowed TRUE)
    endif()
  endforeach()
  if(skip MATCHES " ${own_platform}")
    message(NOTICE "Skipped for the platform it runs on, a guard the wrong way round (counted as a failure): ${skip}")
    math(EXPR refused "${refused} + 1")
  elseif(allowed)
    message(NOTICE "Skipped (allowed): ${skip}")
  else()
    message(NOTICE "Skipped (counted as a failure): ${skip}")
    math(EXPR refused "${refused} + 1")
  endif()
endforeach()

if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_PROGRAM} failed: ${result}")
endif()
if(refused GREATER 0)
  message(FATAL_ERROR "${refused} case(s) skipped for a reason not on the allowed list, or for the platform they run on")
endif()
