# Documentation installed with the build: the man pages ravkacap(1) and
# ravkacap(3), made with pandoc from docs/man/ (and docs/ravkacap-tool.md,
# so that the tool is described in one place); the bash completion of the
# tool; README.md, SECURITY.md and docs/ under share/doc/ravkacap, in the
# source tree's layout so that their links still work. Without pandoc the
# build goes on without man pages and says so here.
option(RAVKACAP_MAN_PAGES "Build and install the man pages (needs pandoc)" ON)
if(RAVKACAP_MAN_PAGES)
  find_program(RAVKACAP_PANDOC pandoc)
endif()
set(man_sources ${PROJECT_SOURCE_DIR}/docs/man)
set(man_output ${PROJECT_BINARY_DIR}/man)
set(man_pages "")
if(RAVKACAP_MAN_PAGES AND RAVKACAP_PANDOC)
  set(pandoc_man ${RAVKACAP_PANDOC} --standalone --to man -M "footer=ravkacap ${PROJECT_VERSION}")
  add_custom_command(OUTPUT ${man_output}/ravkacap.3
    COMMAND ${CMAKE_COMMAND} -E make_directory ${man_output}
    COMMAND ${pandoc_man} ${man_sources}/ravkacap.3.md -o ${man_output}/ravkacap.3
    DEPENDS ${man_sources}/ravkacap.3.md
    COMMENT "Man page ravkacap(3)" VERBATIM)
  list(APPEND man_pages ${man_output}/ravkacap.3)
  install(FILES ${man_output}/ravkacap.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
  if(TARGET ravkacap_tool)
    set(tool_page_sources ${man_sources}/ravkacap.1.md ${PROJECT_SOURCE_DIR}/docs/ravkacap-tool.md
      ${man_sources}/ravkacap.1.see-also.md)
    add_custom_command(OUTPUT ${man_output}/ravkacap.1
      COMMAND ${CMAKE_COMMAND} -E make_directory ${man_output}
      COMMAND ${pandoc_man} --lua-filter ${man_sources}/man-sections.lua ${tool_page_sources}
        -o ${man_output}/ravkacap.1
      DEPENDS ${tool_page_sources} ${man_sources}/man-sections.lua
      COMMENT "Man page ravkacap(1)" VERBATIM)
    list(APPEND man_pages ${man_output}/ravkacap.1)
    install(FILES ${man_output}/ravkacap.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
  add_custom_target(man_pages ALL DEPENDS ${man_pages})
elseif(RAVKACAP_MAN_PAGES)
  message(STATUS "pandoc not found: the man pages ravkacap(1) and ravkacap(3) are not built "
    "or installed (apt-get install pandoc, or scripts/setup pandoc)")
else()
  message(STATUS "RAVKACAP_MAN_PAGES is OFF: the man pages are not built or installed")
endif()

if(TARGET ravkacap_tool)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/completion/ravkacap.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ravkacap)
endif()

foreach(document README.md SECURITY.md)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${document})
    install(FILES ${PROJECT_SOURCE_DIR}/${document} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
endforeach()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
  FILES_MATCHING PATTERN "*.md" PATTERN "*.png" PATTERN "man" EXCLUDE)
