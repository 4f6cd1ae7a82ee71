# Start-up integrity trailer.
#
# zr_add_integrity_trailer(<target>) adds a post-link step that appends
#   "ZR-INTEGRITY-SHA256:" + <SHA-256 of the linked file, 64 lower-case hex>
# to the executable. The program checks it at start-up
# (app/zr_integrity_check.h); a changed or stripped file then refuses to run.
# The step runs only after a link, so it always sees a freshly linked file.
#
# The same file is the step's script: run as
#   cmake -DZR_INTEGRITY_FILE=<executable> -P zr_integrity.cmake

set(_zr_integrity_marker "ZR-INTEGRITY-SHA256:")

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT DEFINED ZR_INTEGRITY_FILE OR NOT EXISTS "${ZR_INTEGRITY_FILE}")
    message(FATAL_ERROR "zr_integrity: no executable given (ZR_INTEGRITY_FILE)")
  endif()

  string(LENGTH "${_zr_integrity_marker}" _marker_len)
  math(EXPR _trailer_len "${_marker_len} + 64")
  file(SIZE "${ZR_INTEGRITY_FILE}" _size)

  # A file that already ends in a trailer was handled before; appending a
  # second one would only grow it.
  if(_size GREATER_EQUAL _trailer_len)
    math(EXPR _tail_offset "${_size} - ${_trailer_len}")
    file(READ "${ZR_INTEGRITY_FILE}" _tail_hex OFFSET ${_tail_offset} LIMIT ${_marker_len} HEX)
    string(HEX "${_zr_integrity_marker}" _marker_hex)
    if(_tail_hex STREQUAL _marker_hex)
      return()
    endif()
  endif()

  file(SHA256 "${ZR_INTEGRITY_FILE}" _digest)
  file(APPEND "${ZR_INTEGRITY_FILE}" "${_zr_integrity_marker}${_digest}")
  return()
endif()

set(ZR_INTEGRITY_SCRIPT "${CMAKE_CURRENT_LIST_FILE}" CACHE INTERNAL "integrity trailer script")

function(zr_add_integrity_trailer target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DZR_INTEGRITY_FILE=$<TARGET_FILE:${target}> -P ${ZR_INTEGRITY_SCRIPT}
    COMMENT "Appending integrity trailer to ${target}"
    VERBATIM)
endfunction()
