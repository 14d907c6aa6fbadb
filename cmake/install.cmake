# SPDX-License-Identifier: MIT
# What cmake --install puts beside the library and the program: the form
# page, the documentation, the examples, and what find_package and
# pkg-config read.  Every file belongs to one of three components, which a
# distribution can package apart (cmake --install --component NAME):
#   Runtime      the shared library and the licence
#   Development  headers, libformwick.so and .a, CMake package, pkg-config
#                file, section-3 manual pages, examples
#   Program      upload.cgi, its form page, its manual page and the guides
include(CMakePackageConfigHelpers)

install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Runtime)
install(FILES web/index.html DESTINATION ${CMAKE_INSTALL_DATADIR}/formwick/www
  COMPONENT Program)
install(FILES README.md docs/deploy.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Program)
install(DIRECTORY docs/deploy/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/deploy COMPONENT Program)
install(FILES examples/dump.c examples/dump.cpp DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
  COMPONENT Development)

set(formwick_cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/formwick)
install(EXPORT formwick-targets NAMESPACE formwick:: FILE formwick-targets.cmake
  DESTINATION ${formwick_cmakedir} COMPONENT Development)
configure_package_config_file(cmake/formwick-config.cmake.in
  ${PROJECT_BINARY_DIR}/formwick-config.cmake INSTALL_DESTINATION ${formwick_cmakedir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/formwick-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/formwick-config.cmake
  ${PROJECT_BINARY_DIR}/formwick-config-version.cmake DESTINATION ${formwick_cmakedir}
  COMPONENT Development)

# The .pc file names its prefix relative to its own place, so an installed
# tree can be moved, or installed with cmake --install --prefix elsewhere.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(pc_prefix "${CMAKE_INSTALL_PREFIX}")
  set(pc_libdir "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH pc_up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" pc_up "${pc_up}")
  set(pc_prefix "\${pcfiledir}/${pc_up}")
  set(pc_libdir "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(pc_includedir "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(pc_includedir "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(cmake/formwick.pc.in ${PROJECT_BINARY_DIR}/formwick.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/formwick.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT Development)
