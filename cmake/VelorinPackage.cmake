# The CMake package, the licence and documentation in every package, and the Debian packages.
# Included once every library and program has declared its install rules.
include(CMakePackageConfigHelpers)

get_property(VELORIN_PUBLIC_QT_MODULES GLOBAL PROPERTY VELORIN_PUBLIC_QT_MODULES)
list(REMOVE_DUPLICATES VELORIN_PUBLIC_QT_MODULES)
list(JOIN VELORIN_PUBLIC_QT_MODULES " " VELORIN_PUBLIC_QT_MODULES)
configure_package_config_file(cmake/VelorinConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/VelorinConfig.cmake
  INSTALL_DESTINATION ${VELORIN_CMAKE_INSTALL_DIR})
# A host built against 50.x runs with any later 50.y: the major number is the SOVERSION.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/VelorinConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/VelorinConfig.cmake
              ${PROJECT_BINARY_DIR}/cmake/VelorinConfigVersion.cmake
        DESTINATION ${VELORIN_CMAKE_INSTALL_DIR} COMPONENT dev)
install(EXPORT VelorinTargets NAMESPACE Velorin:: DESTINATION ${VELORIN_CMAKE_INSTALL_DIR}
        COMPONENT dev)

# Each package carries the licence as its copyright file, in a folder of its own, since two
# packages may not hold the same file.
set(components runtime dev tools)
if(VELORIN_BUILD_QML)
  list(APPEND components qml)
endif()
foreach(component IN LISTS components)
  string(TOUPPER ${component} upper)
  install(FILES LICENSE RENAME copyright
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VELORIN_${upper}_PACKAGE} COMPONENT ${component})
endforeach()
install(FILES CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VELORIN_RUNTIME_PACKAGE}
        COMPONENT runtime)
install(FILES README.md docs/automation.md docs/serial.md docs/settings.md docs/qt.md docs/kiosk.png
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VELORIN_DEV_PACKAGE} COMPONENT dev)
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VELORIN_DEV_PACKAGE}/examples
        COMPONENT dev)

# Debian packages: cd build && cpack -G DEB
set(CPACK_PACKAGE_NAME velorin)
set(CPACK_PACKAGE_VENDOR "The Velorin developers")
set(CPACK_PACKAGE_CONTACT "The Velorin developers")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# Each package's description, below, starts with its own summary line; no summary is shared.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
# Dependencies on Debian's libraries come from dpkg-shlibdeps; it finds our own library in the
# build tree, and the packages depend on the runtime package of exactly this build.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${VELORIN_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "Velorin card reader control libraries
Velorin lets a host program use an encrypting magnetic-stripe card reader over a
serial port: it opens the port, collects and splits the reader's messages, sends
commands and finds the port where a reader answers. libvelorin-reader offers the
reader as a Qt object with properties and signals.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${VELORIN_DEV_PACKAGE})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# The headers use Qt's, and velorin.pc names Qt's own pkg-config files.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "qt6-base-dev (>= ${VELORIN_QT_VERSION}), qt6-serialport-dev (>= ${VELORIN_QT_VERSION})")
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_DEV_DESCRIPTION "Velorin card reader control library: development files
Headers, the CMake package (find_package(Velorin), target Velorin::Velorin),
velorin.pc for pkg-config, documentation and example programs.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${VELORIN_TOOLS_PACKAGE})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "Velorin card reader tools: velorin, velorin-shell, velorin-sim, Tessaly
velorin finds, watches and tests readers from a terminal; velorin-shell drives
reader controls through JSON lines on standard input and output; velorin-sim is
a virtual reader on a pseudo-terminal; Tessaly is a small window that drives a
reader by hand.")

set(CPACK_DEBIAN_QML_PACKAGE_NAME ${VELORIN_QML_PACKAGE})
set(CPACK_DEBIAN_QML_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_QML_DEPENDS runtime)
set(CPACK_COMPONENT_QML_DESCRIPTION "Velorin card reader: QML module
The QML module Velorin (import Velorin): the Reader with its properties and
signals, the PortModel and the value type cardSwipe.")

include(CPack)
