# Runs one Qt Test program for CTest and holds it to the suite's skip rule:
# every skipped case is listed with its reason at the end of the output, and
# a skip counts as a failure unless its reason is on the allowed list that
# tests/CMakeLists.txt documents.
#   cmake -DTEST_PROGRAM=<path> "-DALLOWED_SKIPS=<regex;...>" [-DTEST_EMULATOR=<runner>] -P run_qtest.cmake
# TEST_EMULATOR runs a cross-built program (wine for the Windows build).

execute_process(COMMAND ${TEST_EMULATOR} "${TEST_PROGRAM}" RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
message(NOTICE "${output}")

string(REGEX MATCHALL "SKIP   : [^\n]*" skips "${output}")
set(refused 0)
foreach(skip IN LISTS skips)
  set(allowed FALSE)
  foreach(reason IN LISTS ALLOWED_SKIPS)
    if(skip MATCHES "${reason}")
      set(allowed TRUE)
    endif()
  endforeach()
  if(allowed)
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
  message(FATAL_ERROR "${refused} case(s) skipped for a reason not on the allowed list")
endif()
