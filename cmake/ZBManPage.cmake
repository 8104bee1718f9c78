# Manual pages made from a program's own --help text, so that the page and the program never tell two stories.
# Sanitizer builds are never installed and make none: their programs may report leaks at exit.
find_program(ZB_HELP2MAN help2man)
find_program(ZB_GZIP gzip REQUIRED)
if(NOT ZB_HELP2MAN)
    message(STATUS "help2man not found: no manual pages are built")
endif()

function(zb_add_man_page target section description component)
    if(NOT ZB_HELP2MAN OR ZB_SANITIZE)
        return()
    endif()
    set(page ${CMAKE_CURRENT_BINARY_DIR}/${target}.${section})
    # The version is given, not asked for: not every program of ours answers --version.
    add_custom_command(OUTPUT ${page}.gz
        COMMAND ${ZB_HELP2MAN} --no-info --no-discard-stderr --section=${section} --name=${description}
            --version-string=${PROJECT_VERSION} --output=${page} $<TARGET_FILE:${target}>
        COMMAND ${ZB_GZIP} -9nf ${page}
        DEPENDS ${target}
        VERBATIM)
    add_custom_target(${target}-man-page ALL DEPENDS ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endfunction()
