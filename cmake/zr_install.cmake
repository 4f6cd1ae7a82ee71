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
  # The library's and the module's packages carry the same copyright and
  # changelog in their own documentation folders.
  foreach(component_package libzrfw:libzrfw1 libzrfw-dev:libzrfw-dev python3-zrfw:python3-zrfw)
    string(REPLACE ":" ";" pair ${component_package})
    list(GET pair 0 component)
    list(GET pair 1 package)
    if(component STREQUAL "python3-zrfw" AND NOT ZR_BUILD_PYTHON)
      continue()
    endif()
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz doc/copyright
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
  endforeach()
endif()

# ---- Debian packages (CPack's DEB generator) -------------------------------
# One package per component: zr-infuse (the tools), libzrfw1 (the shared
# library), libzrfw-dev (its header, pkg-config file and CMake package) and,
# where it is built, python3-zrfw (the Python module).
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tools libzrfw libzrfw-dev)
if(ZR_BUILD_PYTHON)
  list(APPEND CPACK_COMPONENTS_ALL python3-zrfw)
endif()
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${ZR_PACKAGE_NAME})
set(CPACK_DEBIAN_LIBZRFW_PACKAGE_NAME libzrfw1)
set(CPACK_DEBIAN_LIBZRFW_PACKAGE_SECTION libs)
# Its shlibs file (CPack makes one for every package with a library that
# has a SONAME, which only this one has) and the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIBZRFW_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/libzrfw/debian/triggers)
set(CPACK_DEBIAN_LIBZRFW-DEV_PACKAGE_NAME libzrfw-dev)
set(CPACK_DEBIAN_LIBZRFW-DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LIBZRFW-DEV_PACKAGE_DEPENDS "libzrfw1 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_LIBZRFW-DEV_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON3-ZRFW_PACKAGE_NAME python3-zrfw)
set(CPACK_DEBIAN_PYTHON3-ZRFW_PACKAGE_SECTION python)
if(ZR_BUILD_PYTHON)
  # libzrfw1 comes from this build, where dpkg-shlibdeps cannot look it up;
  # the module is built for one version of Debian's python3.
  set(CPACK_DEBIAN_PYTHON3-ZRFW_PACKAGE_SHLIBDEPS OFF)
  string(REGEX MATCH "^[0-9]+\\.[0-9]+" zr_python_minor "${ZR_PYTHON3_VERSION}")
  string(REGEX REPLACE "^([0-9]+)\\.([0-9]+)$" "\\2" zr_python_minor_number "${zr_python_minor}")
  math(EXPR zr_python_next "${zr_python_minor_number} + 1")
  set(CPACK_DEBIAN_PYTHON3-ZRFW_PACKAGE_DEPENDS
      "libzrfw1 (= ${PROJECT_VERSION}), libc6, libstdc++6, libgcc-s1, python3 (>= ${zr_python_minor}), python3 (<< 3.${zr_python_next})")
endif()
# Each package's description: a summary line, then lines of at most 80
# characters.
string(CONCAT CPACK_COMPONENT_TOOLS_DESCRIPTION
  "add a file to a firmware package image\n"
  "zr_infuse reads a firmware package image (FW file), adds one file to it as\n"
  "a new item (unwrapping a version-tagged container, replacing an item or\n"
  "describing a reserved flash area) and writes the rebuilt image; a failed run\n"
  "leaves the output file as it was.\n"
  "zr_fwview lists, verifies, extracts, unpacks and packs FW images.")
string(CONCAT CPACK_COMPONENT_LIBZRFW_DESCRIPTION
  "library to read and check firmware package images\n"
  "libzrfw reads FW package images (the format of zr_infuse), checks their\n"
  "header, file heads and data CRCs, and extracts their items. Its interface\n"
  "is plain C++17, without Qt types.")
string(CONCAT CPACK_COMPONENT_LIBZRFW-DEV_DESCRIPTION
  "library to read and check firmware package images - development files\n"
  "libzrfw reads FW package images (the format of zr_infuse), checks their\n"
  "header, file heads and data CRCs, and extracts their items.\n"
  "This package holds its header, its pkg-config file and its CMake package.")
string(CONCAT CPACK_COMPONENT_PYTHON3-ZRFW_DESCRIPTION
  "Python module to read and check firmware package images\n"
  "The module zrfw reads FW package images (the format of zr_infuse), checks\n"
  "their header, file heads and data CRCs, and extracts their items. It is\n"
  "built on the library libzrfw.")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ZR_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "zr_infuse developers")
set(CPACK_PACKAGE_CONTACT "zr_infuse developers <zr-infuse@example.org>")
# No package-wide summary: each package's description above starts with its own.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
