# Documentation pages: each installed flat into its package's folder, share/doc/<package>/.
#
# In the source tree the pages link each other by their places there (README.md to
# docs/qt.md, docs/serial.md to velorin-cli.md, which another package installs). So that the
# installed links resolve too, every page is declared first (velorin_install_docs); once all are
# known, velorin_write_docs installs each Markdown page with its relative links rewritten to
# where their targets are installed: the same folder, or ../<package>/ beside it. A link to LICENSE
# becomes the package's own copyright file. A link to a file of the tree that is installed
# nowhere stops the configuration, so an installed page never points at nothing.

# velorin_install_docs(<component> <file>...): files relative to the source tree's top.
function(velorin_install_docs component)
  foreach(file IN LISTS ARGN)
    get_filename_component(file ${file} ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY VELORIN_DOC_PAGES "${component}|${file}")
  endforeach()
endfunction()

# velorin_link_docs(<component> <file>...): pages of a part not built here (switched off), which
# its own package installs: links to them point where that package puts them.
function(velorin_link_docs component)
  foreach(file IN LISTS ARGN)
    get_filename_component(file ${file} ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY VELORIN_DOC_ELSEWHERE "${component}|${file}")
  endforeach()
endfunction()

# The package folder, relative to share/doc, of a component.
function(_velorin_doc_folder component out)
  string(TOUPPER ${component} upper)
  set(${out} ${VELORIN_${upper}_PACKAGE} PARENT_SCOPE)
endfunction()

# Call once, after every velorin_install_docs.
function(velorin_write_docs)
  get_property(pages GLOBAL PROPERTY VELORIN_DOC_PAGES)
  get_property(elsewhere GLOBAL PROPERTY VELORIN_DOC_ELSEWHERE)
  # Where each declared file lands, relative to share/doc.
  foreach(page IN LISTS pages elsewhere)
    string(REPLACE "|" ";" page "${page}")
    list(GET page 0 component)
    list(GET page 1 file)
    _velorin_doc_folder(${component} folder)
    get_filename_component(name ${file} NAME)
    if(DEFINED "installed_as_${name}_in_${folder}")
      message(FATAL_ERROR "velorin_install_docs: two pages named ${name} in ${folder}")
    endif()
    set("installed_as_${name}_in_${folder}" TRUE)
    set("installed_as_${file}" ${folder}/${name})
  endforeach()

  foreach(page IN LISTS pages)
    string(REPLACE "|" ";" page "${page}")
    list(GET page 0 component)
    list(GET page 1 file)
    _velorin_doc_folder(${component} folder)
    set(destination ${CMAKE_INSTALL_DATAROOTDIR}/doc/${folder})
    if(NOT file MATCHES "\\.md$")
      install(FILES ${file} DESTINATION ${destination} COMPONENT ${component})
      continue()
    endif()

    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    get_filename_component(source_folder ${file} DIRECTORY)
    file(READ ${file} text)
    # Link targets: no blank, semicolon or parenthesis in them, which also passes over code
    # such as a lambda's "[](const T &t)". Brackets would bind list elements together, so the
    # search runs on a copy without them.
    string(REPLACE "]" "}" scanned "${text}")
    string(REPLACE "[" "{" scanned "${scanned}")
    string(REGEX MATCHALL "}\\([^ ;()]+\\)" links "${scanned}")
    list(REMOVE_DUPLICATES links)
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^}\\((.*)\\)$" "\\1" target "${link}")
      set(link "](${target})")
      if(target MATCHES "^[a-zA-Z][a-zA-Z0-9+.-]*:" OR target MATCHES "^#")
        continue() # a URL, or a place on the same page
      endif()
      string(REGEX MATCH "#.*$" anchor "${target}")
      string(REGEX REPLACE "#.*$" "" target_file "${target}")
      get_filename_component(target_file ${target_file} ABSOLUTE BASE_DIR ${source_folder})
      if(NOT EXISTS ${target_file})
        continue() # not a file of the tree; the consumer test reports links that resolve nowhere
      endif()
      if(target_file STREQUAL "${PROJECT_SOURCE_DIR}/LICENSE")
        set(installed ${folder}/copyright)
      elseif(DEFINED "installed_as_${target_file}")
        set(installed ${installed_as_${target_file}})
      else()
        file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${file})
        message(FATAL_ERROR "${shown} links to ${target}, which is not installed: "
                            "add it to velorin_install_docs, or link elsewhere")
      endif()
      file(RELATIVE_PATH relative /doc/${folder} /doc/${installed})
      string(REPLACE "${link}" "](${relative}${anchor})" text "${text}")
    endforeach()

    get_filename_component(name ${file} NAME)
    set(written ${PROJECT_BINARY_DIR}/doc/${folder}/${name})
    # Written only when changed, so an install leaves unchanged pages alone.
    file(WRITE ${written}.new "${text}")
    file(COPY_FILE ${written}.new ${written} ONLY_IF_DIFFERENT)
    file(REMOVE ${written}.new)
    install(FILES ${written} DESTINATION ${destination} COMPONENT ${component})
  endforeach()
endfunction()
