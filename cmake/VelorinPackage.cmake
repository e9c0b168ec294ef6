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

# Who answers for the packages; their control files and changelogs name this.
set(VELORIN_PACKAGE_MAINTAINER "The Velorin developers <maintainers@velorin.example>"
    CACHE STRING "The Debian packages' maintainer: a name and <address>")
set(VELORIN_DEBIAN_RELEASE 1)
set(VELORIN_DEBIAN_VERSION ${PROJECT_VERSION}-${VELORIN_DEBIAN_RELEASE})

set(components runtime dev)
if(VELORIN_BUILD_TOOLS)
  list(APPEND components tools python)
endif()
if(VELORIN_BUILD_DEMO)
  list(APPEND components tessaly)
endif()
if(VELORIN_BUILD_QML)
  list(APPEND components qml)
endif()

# Each package carries the licence as its copyright file, in Debian's machine-readable form,
# and a Debian changelog, in a folder of its own, since two packages may not hold the same file.
file(READ LICENSE licence)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS LICENSE)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" _ "${licence}")
set(VELORIN_COPYRIGHT "${CMAKE_MATCH_1}")
string(FIND "${licence}" "Permission" start)
string(SUBSTRING "${licence}" ${start} -1 licence)
string(STRIP "${licence}" licence)
# A licence text in that form: each line indented by one blank, an empty line written " .".
string(REPLACE "\n" "\n " licence " ${licence}")
string(REPLACE "\n \n" "\n .\n" VELORIN_LICENSE_TEXT "${licence}")
configure_file(cmake/debian/copyright.in ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)

# The entry's date is the day of the configuration (SOURCE_DATE_EPOCH pins it for a
# reproducible build); the changes themselves are in CHANGELOG.md, which the entry names.
string(TIMESTAMP VELORIN_PACKAGE_DATE "%a, %d %b %Y 00:00:00 +0000" UTC)
configure_file(cmake/debian/changelog.Debian.in ${PROJECT_BINARY_DIR}/debian/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
                   COMMAND ${VELORIN_GZIP} -9nc ${PROJECT_BINARY_DIR}/debian/changelog.Debian
                           > ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
                   DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.Debian VERBATIM)
add_custom_target(debian-changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz)

foreach(component IN LISTS components)
  string(TOUPPER ${component} upper)
  set(package ${VELORIN_${upper}_PACKAGE})
  install(FILES ${PROJECT_BINARY_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  # What lintian reports and we keep, each with its reason: cmake/debian/lintian/every-package,
  # and cmake/debian/lintian/<component> for one package alone.
  file(READ cmake/debian/lintian/every-package overrides)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS cmake/debian/lintian/every-package)
  if(EXISTS ${PROJECT_SOURCE_DIR}/cmake/debian/lintian/${component})
    file(READ cmake/debian/lintian/${component} own)
    string(APPEND overrides "${own}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS cmake/debian/lintian/${component})
  endif()
  string(CONFIGURE "${overrides}" overrides @ONLY)
  file(WRITE ${PROJECT_BINARY_DIR}/debian/lintian/${package} "${overrides}")
  install(FILES ${PROJECT_BINARY_DIR}/debian/lintian/${package}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT ${component})
endforeach()

# The documentation, its links rewritten to where the pages are installed. The ports folder,
# the serial errors and the saved settings concern every program on the library, so those
# pages come with the library itself.
velorin_install_docs(runtime CHANGELOG.md docs/serial.md docs/settings.md)
velorin_install_docs(dev README.md docs/architecture.md docs/automation.md docs/qt.md docs/kiosk.png
                     docs/development.md docs/benchmarks.md docs/fuzzing.md)
# The pages of the programs when they are not built here (their velorin_install_tool DOCS).
if(NOT VELORIN_BUILD_TOOLS)
  file(GLOB _velorin_protocol_schemas RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/docs/protocol/*.json)
  velorin_link_docs(tools docs/velorin-cli.md docs/bluetooth.md docs/velorin-shell.md docs/velorin-sim.md
                    docs/serve.md docs/status.png docs/clients.md docs/web.png docs/protocol.md ${_velorin_protocol_schemas})
endif()
if(NOT VELORIN_BUILD_DEMO)
  velorin_link_docs(tessaly docs/tessaly.md docs/tessaly.png)
endif()
velorin_write_docs()
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VELORIN_DEV_PACKAGE}/examples
        COMPONENT dev)

# Debian packages: cd build && cpack -G DEB
set(CPACK_PACKAGE_NAME velorin)
set(CPACK_PACKAGE_VENDOR "The Velorin developers")
set(CPACK_PACKAGE_CONTACT "${VELORIN_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VELORIN_DEBIAN_RELEASE})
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
# ldconfig runs once after dpkg has unpacked everything, not from each package's scripts.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# Pages link each other across packages; a package whose pages link into one it does not
# depend on suggests that one.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS ${VELORIN_TOOLS_PACKAGE})
# Description lines stay within 79 characters: Debian indents them by one.
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "Velorin card reader control libraries
Velorin lets a host program use an encrypting magnetic-stripe card reader over
a serial port: it opens the port, collects and splits the reader's messages,
sends commands and finds the port where a reader answers. libvelorin-reader
offers the reader as a Qt object with properties and signals.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${VELORIN_DEV_PACKAGE})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# The headers use Qt's, and velorin.pc names Qt's own pkg-config files.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "qt6-base-dev (>= ${VELORIN_QT_VERSION}), qt6-serialport-dev (>= ${VELORIN_QT_VERSION})")
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "${VELORIN_TOOLS_PACKAGE}, ${VELORIN_TESSALY_PACKAGE}")
set(CPACK_COMPONENT_DEV_DESCRIPTION "Velorin card reader control library: development files
Headers, the CMake package (find_package(Velorin), target Velorin::Velorin),
velorin.pc for pkg-config, documentation and example programs.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${VELORIN_TOOLS_PACKAGE})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "Velorin card reader tools: velorin, velorin-shell, velorin-sim
velorin finds, watches and tests readers from a terminal; velorin-shell drives
reader controls through JSON lines on standard input and output; velorin-sim is
a virtual reader on a pseudo-terminal. None of them needs a display.")

set(CPACK_DEBIAN_TESSALY_PACKAGE_NAME ${VELORIN_TESSALY_PACKAGE})
set(CPACK_DEBIAN_TESSALY_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TESSALY_DEPENDS runtime)
# Its captions are laid out for Liberation Sans Narrow.
set(CPACK_DEBIAN_TESSALY_PACKAGE_DEPENDS fonts-liberation)
set(CPACK_DEBIAN_TESSALY_PACKAGE_SUGGESTS ${VELORIN_TOOLS_PACKAGE})
set(CPACK_COMPONENT_TESSALY_DESCRIPTION "Velorin card reader: Tessaly, a window that drives a reader by hand
Tessaly opens a reader's port, shows each card swipe's masked fields as it
arrives, sends commands and explores the reader control's properties and
methods.")

set(CPACK_DEBIAN_QML_PACKAGE_NAME ${VELORIN_QML_PACKAGE})
set(CPACK_DEBIAN_QML_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_QML_DEPENDS runtime)
set(CPACK_COMPONENT_QML_DESCRIPTION "Velorin card reader: QML module
The QML module Velorin (import Velorin): the Reader with its properties and
signals, the PortModel and the value type cardSwipe.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${VELORIN_PYTHON_PACKAGE})
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# Pure Python, the standard library only: one package for every architecture.
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any")
# It talks to `velorin serve`, on the same machine, which comes in the tools package: removing
# the library removes the client with the service.
set(CPACK_COMPONENT_PYTHON_DEPENDS tools)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/python/prerm)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "Velorin card reader: Python client of velorin serve
The Python module velorin: card swipes and reader commands from the service
velorin serve over its Unix socket, as a blocking client (velorin.Client) and
an asyncio one (velorin.aio). Standard library only.")

include(CPack)
