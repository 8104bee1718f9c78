# Compiler settings shared by every target of our own: strict warnings, treated
# as errors where ZB_WARNINGS_AS_ERRORS asks for it, and Qt's strict string
# conversions so that every conversion between bytes and text is spelled out.
function(zb_target_defaults target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
        -Wcast-align -Woverloaded-virtual -Wformat=2)
    if(ZB_WARNINGS_AS_ERRORS)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
    target_compile_definitions(${target} PRIVATE
        QT_NO_CAST_FROM_ASCII
        QT_NO_CAST_TO_ASCII
        QT_NO_CAST_FROM_BYTEARRAY
        QT_NO_URL_CAST_FROM_STRING
        QT_NO_CONTEXTLESS_CONNECT
        QT_NO_FOREACH
        QT_NO_KEYWORDS)
endfunction()

# A library target of one of our folders; sources are given by the caller.
function(zb_add_library target)
    add_library(${target} STATIC ${ARGN})
    zb_target_defaults(${target})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# A program or library as a host maker releases it: built with debug information, which is split off into
# "<file>.debug" beside it, then stripped. Its crashes are real faults, not the sanitizer's reports, and keep their
# frames.
find_program(ZB_OBJCOPY objcopy REQUIRED)
function(zb_split_debug_information target)
    zb_target_defaults(${target})
    set_target_properties(${target} PROPERTIES AUTOMOC OFF)
    target_compile_options(${target} PRIVATE -g -fno-sanitize=undefined -fno-optimize-sibling-calls)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${ZB_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
        COMMAND ${ZB_OBJCOPY} --strip-unneeded $<TARGET_FILE:${target}>
        VERBATIM)
endfunction()

# A program whose crashes the client library is to report, as in a host built without sanitizers. Under
# AddressSanitizer its own fault handlers would be there before the client's, which hands the signal on to them
# after its log: they would then print their report and end the process by SIGABRT instead of the crash's signal.
function(zb_leave_fatal_signals_to_client target)
    if(ZB_SANITIZE)
        target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/ZBSanitizerLeavesFatalSignals.cpp)
    endif()
endfunction()
