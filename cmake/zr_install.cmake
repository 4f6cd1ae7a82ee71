# Install rules and the Debian package.
#
#   cmake --install build --prefix DIR [--strip]
#   (cd build && cpack -G DEB)            -> zr-infuse_<version>_<arch>.deb
#
# The tools go to bin/ and the update-service module to
# lib/<multiarch>/zr-infuse/; each gets a fresh integrity trailer after
# installing (cmake/zr_integrity.cmake); man pages, bash completions, the
# README, the changelog and the copyright file go where Debian looks for them.

include(GNUInstallDirs)

set(ZR_PACKAGE_NAME zr-infuse)
set(ZR_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZR_PACKAGE_NAME})

foreach(tool zr_infuse zr_fwview)
  zr_install_sealed_program(${tool} ${CMAKE_INSTALL_BINDIR})
endforeach()
# The update-service module, where the tools look for it (service/).
if(NOT WIN32)
  zr_install_sealed_program(zr_service_module ${ZR_SERVICE_MODULE_DIR} LIBRARY)
endif()

if(UNIX)
  # Man pages and the changelog are installed compressed, without a time
  # stamp in the gzip header, as Debian expects them.
  find_program(ZR_GZIP gzip REQUIRED)
  set(zr_compressed)
  foreach(source doc/man/zr_infuse.1 doc/man/zr_fwview.1 doc/changelog)
    get_filename_component(name ${source} NAME)
    set(compressed ${CMAKE_CURRENT_BINARY_DIR}/doc/${name}.gz)
    add_custom_command(OUTPUT ${compressed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/doc
      COMMAND ${ZR_GZIP} -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/${source} > ${compressed}
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source}
      COMMENT "Compressing ${source}")
    list(APPEND zr_compressed ${compressed})
  endforeach()
  add_custom_target(zr_compressed_docs ALL DEPENDS ${zr_compressed})

  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/zr_infuse.1.gz ${CMAKE_CURRENT_BINARY_DIR}/doc/zr_fwview.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES doc/bash-completion/zr_infuse doc/bash-completion/zr_fwview
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz README.md doc/copyright
          DESTINATION ${ZR_DOC_DIR})
endif()

# ---- Debian package (CPack's DEB generator) --------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ZR_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "zr_infuse developers")
set(CPACK_PACKAGE_CONTACT "zr_infuse developers <zr-infuse@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "add a file to a firmware package image")
# The extended description, in lines of at most 80 characters.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "zr_infuse reads a firmware package image (FW file), adds one file to it as\n"
  "a new item (unwrapping a version-tagged container, replacing an item or\n"
  "describing a reserved flash area) and writes the rebuilt image; a failed run\n"
  "leaves the output file as it was.\n"
  "zr_fwview lists, verifies, extracts, unpacks and packs FW images.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
