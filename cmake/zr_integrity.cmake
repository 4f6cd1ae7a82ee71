# Start-up integrity trailer.
#
# Every tool built on the console shell ends with
#   "ZR-INTEGRITY-SHA256:" + <SHA-256 of the bytes before it, 64 lower-case hex>
# and checks it at start-up (app/zr_integrity_check.h): a file changed after
# the trailer was appended refuses to run. So the trailer must be appended
# after the last step that changes the executable:
#   - after linking, so the tools run from the build folder and the tests;
#   - again after installing, where `cmake --install --strip` and CPack have
#     stripped the installed copy (stripping drops the trailer);
#   - by a packager who strips or signs the installed file afterwards
#     (dh_strip, objcopy, a signing tool): run this file as a script on it
#     as the last step:
#       cmake -DZR_INTEGRITY_FILE=<executable> -P cmake/zr_integrity.cmake
#
# Script mode removes a trailer the file already ends with (its digest may be
# stale) and appends a fresh one, so running it twice gives the same file.

set(_zr_integrity_marker "ZR-INTEGRITY-SHA256:")

if(CMAKE_SCRIPT_MODE_FILE AND CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED ZR_INTEGRITY_FILE OR NOT EXISTS "${ZR_INTEGRITY_FILE}")
    message(FATAL_ERROR "zr_integrity: no executable given (-DZR_INTEGRITY_FILE=<file>)")
  endif()

  string(LENGTH "${_zr_integrity_marker}" _marker_len)
  math(EXPR _trailer_len "${_marker_len} + 64")
  file(SIZE "${ZR_INTEGRITY_FILE}" _size)

  if(_size GREATER_EQUAL _trailer_len)
    math(EXPR _body_size "${_size} - ${_trailer_len}")
    file(READ "${ZR_INTEGRITY_FILE}" _tail_hex OFFSET ${_body_size} LIMIT ${_trailer_len} HEX)
    string(HEX "${_zr_integrity_marker}" _marker_hex)
    math(EXPR _marker_hex_len "${_marker_len} * 2")
    string(SUBSTRING "${_tail_hex}" 0 ${_marker_hex_len} _tail_marker)
    string(SUBSTRING "${_tail_hex}" ${_marker_hex_len} -1 _tail_digits)
    # 64 characters '0'-'9' (0x30-0x39) or 'a'-'f' (0x61-0x66).
    if(_tail_marker STREQUAL _marker_hex AND _tail_digits MATCHES "^((3[0-9])|(6[1-6]))+$")
      find_program(_zr_truncate truncate)
      if(NOT _zr_truncate)
        message(FATAL_ERROR "zr_integrity: ${ZR_INTEGRITY_FILE} already ends with a trailer and "
                            "'truncate' (coreutils) is not available to remove it")
      endif()
      execute_process(COMMAND "${_zr_truncate}" -s ${_body_size} "${ZR_INTEGRITY_FILE}"
                      RESULT_VARIABLE _truncated)
      if(NOT _truncated EQUAL 0)
        message(FATAL_ERROR "zr_integrity: cannot remove the old trailer of ${ZR_INTEGRITY_FILE}")
      endif()
    endif()
  endif()

  file(SHA256 "${ZR_INTEGRITY_FILE}" _digest)
  file(APPEND "${ZR_INTEGRITY_FILE}" "${_zr_integrity_marker}${_digest}")
  return()
endif()

set(ZR_INTEGRITY_SCRIPT "${CMAKE_CURRENT_LIST_FILE}" CACHE INTERNAL "integrity trailer script")

# Appends the trailer to <target>'s executable after every link.
function(zr_add_integrity_trailer target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DZR_INTEGRITY_FILE=$<TARGET_FILE:${target}> -P ${ZR_INTEGRITY_SCRIPT}
    COMMENT "Appending integrity trailer to ${target}"
    VERBATIM)
endfunction()

# Installs <target> (a program, or a module with LIBRARY) to <destination>
# and appends a fresh trailer to the installed copy, after CMake's own strip
# (install --strip, CPack).
function(zr_install_sealed_program target destination)
  set(kind RUNTIME)
  if(ARGV2)
    set(kind ${ARGV2})
  endif()
  install(TARGETS ${target} ${kind} DESTINATION ${destination})
  install(CODE "
    set(_zr_installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>\")
    if(IS_ABSOLUTE \"${destination}\")
      set(_zr_installed \"\$ENV{DESTDIR}${destination}/$<TARGET_FILE_NAME:${target}>\")
    endif()
    execute_process(COMMAND \"\${CMAKE_COMMAND}\" -DZR_INTEGRITY_FILE=\${_zr_installed} -P \"${ZR_INTEGRITY_SCRIPT}\"
                    RESULT_VARIABLE _zr_sealed)
    if(NOT _zr_sealed EQUAL 0)
      message(FATAL_ERROR \"Cannot append the integrity trailer to \${_zr_installed}\")
    endif()")
endfunction()
