# Man pages (section 1) of the installed programs, made at build time from the programs'
# own usage texts (cmake/ManPage.cmake), so they change whenever a usage text does.
# Each row: program|how it prints its usage (help: "--help" on standard output; bare: no
# arguments, on standard error)|one-line summary.
set(ZEPHRIN_MAN_PAGES
  "yxlisten|bare|print the messages that arrive on a bus subject"
  "yxsend|bare|send one text message on a bus subject"
  "repoqvd|help|repository server on the bus"
  "repohttpd|help|repository server over HTTP(S)"
  "kovsecd|help|security service on the bus"
  "svchost|help|run an application described by a properties file")
set(ZEPHRIN_MAN_DIR ${PROJECT_BINARY_DIR}/man/man1)
set(ZEPHRIN_MAN_FILES "")
foreach(row ${ZEPHRIN_MAN_PAGES})
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 program)
  list(GET row 1 how)
  list(GET row 2 summary)
  set(page ${ZEPHRIN_MAN_DIR}/${program}.1)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DNAME=${program} -DHOW=${how}
            "-DSUMMARY=${summary}" -DVERSION=${PROJECT_VERSION} -DOUTPUT=${page}
            -P ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
    DEPENDS ${program} ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
    COMMENT "Writing the man page of ${program}"
    VERBATIM)
  list(APPEND ZEPHRIN_MAN_FILES ${page})
endforeach()
add_custom_target(zephrin_man_pages ALL DEPENDS ${ZEPHRIN_MAN_FILES})
install(FILES ${ZEPHRIN_MAN_FILES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
