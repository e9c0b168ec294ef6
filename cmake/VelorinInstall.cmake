# Where things go when installed. Every install rule names one of these components, each a
# Debian package of its own (cmake/VelorinPackage.cmake):
#   runtime  the shared libraries                         libvelorin<SOVERSION>
#   dev      headers, CMake and pkg-config files, docs    libvelorin-dev
#   tools    the terminal programs, samples, manual pages velorin-tools
#   tessaly  Tessaly, the window, and its manual page     tessaly
#   qml      the QML module Velorin                       qml6-module-velorin
#   python   the Python client of velorin serve           python3-velorin
# Tessaly has a package of its own so that the terminal programs do not pull in Qt Widgets.
# A new library calls velorin_install_library, a new program velorin_install_tool, a new
# documentation page velorin_install_docs (cmake/VelorinDocs.cmake).
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/VelorinDocs.cmake)

set(VELORIN_RUNTIME_PACKAGE libvelorin${PROJECT_VERSION_MAJOR})
set(VELORIN_DEV_PACKAGE libvelorin-dev)
set(VELORIN_TOOLS_PACKAGE velorin-tools)
set(VELORIN_TESSALY_PACKAGE tessaly)
set(VELORIN_QML_PACKAGE qml6-module-velorin)
set(VELORIN_PYTHON_PACKAGE python3-velorin)
set(VELORIN_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Velorin)

# Installed programs find the installed libraries relative to themselves, so a tree installed
# under any prefix, or moved afterwards, runs as it is.
file(RELATIVE_PATH _velorin_bin_to_lib /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
set(VELORIN_PROGRAM_RPATH "$ORIGIN/${_velorin_bin_to_lib}")

find_program(VELORIN_GZIP gzip REQUIRED)

# velorin_install_library(<target> PKG_CONFIG <name> DESCRIPTION <text> [HEADERS <folder>])
#
# Installs a shared library into the export set Velorin::, its headers (every *.h of <folder>,
# installed as include/<folder name>/) and a pkg-config file <name>.pc. What the library links
# becomes the .pc file's Requires (PUBLIC links) and Requires.private (PRIVATE ones): Qt modules
# by their Qt6<Module> files, our own libraries by their .pc names. The public Qt modules are
# also the find_dependency of VelorinConfig.cmake. Call it after target_link_libraries.
function(velorin_install_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PKG_CONFIG;HEADERS;DESCRIPTION" "")
  install(TARGETS ${target} EXPORT VelorinTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
          INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  if(arg_HEADERS)
    get_filename_component(folder_name ${arg_HEADERS} NAME)
    install(DIRECTORY ${arg_HEADERS}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${folder_name}
            COMPONENT dev FILES_MATCHING PATTERN "*.h")
  endif()

  get_target_property(public_links ${target} INTERFACE_LINK_LIBRARIES)
  get_target_property(all_links ${target} LINK_LIBRARIES)
  set(public_modules "")
  set(requires "")
  set(requires_private "")
  foreach(link IN LISTS all_links)
    set(pc_module "")
    if(link MATCHES "^Qt6::(.+)$")
      set(module ${CMAKE_MATCH_1})
      set(pc_module Qt6${module})
    elseif(TARGET ${link})
      set(module "")
      get_target_property(pc_module ${link} VELORIN_PKG_CONFIG)
    endif()
    if(NOT pc_module)
      message(FATAL_ERROR "velorin_install_library(${target}): do not know how hosts get ${link}")
    endif()
    if(link IN_LIST public_links)
      list(APPEND public_modules ${module})
      list(APPEND requires ${pc_module})
    else()
      list(APPEND requires_private ${pc_module})
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY VELORIN_PUBLIC_QT_MODULES ${public_modules})

  if(arg_PKG_CONFIG)
    set_target_properties(${target} PROPERTIES VELORIN_PKG_CONFIG ${arg_PKG_CONFIG})
    # The prefix is found from the .pc file's own place, so the file moves with the tree.
    file(RELATIVE_PATH PC_PREFIX_FROM_PCFILEDIR /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
    string(REGEX REPLACE "/$" "" PC_PREFIX_FROM_PCFILEDIR "${PC_PREFIX_FROM_PCFILEDIR}")
    set(PC_NAME ${arg_PKG_CONFIG})
    set(PC_DESCRIPTION "${arg_DESCRIPTION}")
    get_target_property(PC_LIBRARY ${target} OUTPUT_NAME)
    if(NOT PC_LIBRARY)
      set(PC_LIBRARY ${target})
    endif()
    list(JOIN requires " " PC_REQUIRES)
    list(JOIN requires_private " " PC_REQUIRES_PRIVATE)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/velorin.pc.in
                   ${PROJECT_BINARY_DIR}/pkgconfig/${PC_NAME}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${PC_NAME}.pc
            DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
  endif()
endfunction()

# velorin_install_tool(<target> [COMPONENT <component>] [DOCS <file>...])
#
# Installs a program (built knowing the project's version, VELORIN_VERSION) with its manual page, docs/man/<target>.1 (required: every installed
# program has one), and its documentation pages, into the component's package (tools when none
# is named).
function(velorin_install_tool target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "COMPONENT" "DOCS")
  if(NOT arg_COMPONENT)
    set(arg_COMPONENT tools)
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${VELORIN_PROGRAM_RPATH}")
  # What --version prints as the program's own version, beside the library's.
  target_compile_definitions(${target} PRIVATE VELORIN_VERSION="${PROJECT_VERSION}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${arg_COMPONENT})

  velorin_install_man_page(${arg_COMPONENT} ${target})
  velorin_install_docs(${arg_COMPONENT} ${arg_DOCS})
endfunction()

# velorin_install_man_page(<component> <name>)
#
# Installs docs/man/<name>.1 (a program's page, or one of a command's own, as velorin-serve) into
# the component's package.
function(velorin_install_man_page component name)
  set(page ${PROJECT_SOURCE_DIR}/docs/man/${name}.1)
  if(NOT EXISTS ${page})
    message(FATAL_ERROR "velorin_install_man_page(${name}): write its manual page ${page}")
  endif()
  # The page names this version; it ships compressed, as Debian's man expects.
  set(versioned ${PROJECT_BINARY_DIR}/man/${name}.1)
  configure_file(${page} ${versioned} @ONLY)
  set(packed ${versioned}.gz)
  add_custom_command(OUTPUT ${packed}
                     COMMAND ${VELORIN_GZIP} -9nc ${versioned} > ${packed}
                     DEPENDS ${versioned} VERBATIM)
  add_custom_target(${name}-man ALL DEPENDS ${packed})
  install(FILES ${packed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()
