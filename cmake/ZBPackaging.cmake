# Debian packages, one for each part a distribution ships on its own: the reporter, the client library, its
# development files and the report collector. scripts/package.sh configures a build for /usr and makes them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME crash-reporter)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Crash Reporter maintainers <maintainers@users.noreply.c-seed-870f8edb.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Staged with DESTDIR, so that the install step sees /usr as its prefix, as files that name installed paths need.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${CPACK_PACKAGING_INSTALL_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
# Debug information stays out of the packages; the build keeps it.
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL reporter client devel collector)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# Run-time dependencies on shared libraries are read from the binaries themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The shared library says which package provides it: hosts built against it then depend on that package at the
# version they were built with or newer.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_REPORTER_PACKAGE_NAME crash-reporter)
set(CPACK_DEBIAN_REPORTER_PACKAGE_SECTION utils)
# Qt loads its platform plugin at run time, which shlibdeps cannot see: the X11 one ships with libqt6gui6, which
# shlibdeps finds, the Wayland one on its own.
set(CPACK_DEBIAN_REPORTER_PACKAGE_DEPENDS "qt6-wayland")
string(JOIN "\n" CPACK_DEBIAN_REPORTER_DESCRIPTION
    "shows a desktop application's crash log and sends it to its maker"
    "Started beside a desktop application by the crash reporter client library,"
    "it waits until the application ends, then shows its crash log and recent"
    "journal messages and offers to send them to the application maker's server.")

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME libcrash-reporter-client${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION libs)
# The library starts the reporter; a host still runs without it.
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS crash-reporter)
set(CPACK_DEBIAN_CLIENT_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/packaging/triggers)
set(CPACK_DEBIAN_CLIENT_PACKAGE_CONTROL_STRICT_PERMISSION ON)
string(JOIN "\n" CPACK_DEBIAN_CLIENT_DESCRIPTION
    "crash reporter client library"
    "Linked by a desktop application, it writes a crash log when the application"
    "dies of a fatal signal and starts the crash reporter beside the application.")

set(CPACK_DEBIAN_DEVEL_PACKAGE_NAME libcrash-reporter-client-dev)
set(CPACK_DEBIAN_DEVEL_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVEL_DEPENDS client)
string(JOIN "\n" CPACK_DEBIAN_DEVEL_DESCRIPTION
    "crash reporter client library - development files"
    "Headers, the CMake package and the pkg-config file for building an"
    "application against the crash reporter client library.")

set(CPACK_DEBIAN_COLLECTOR_PACKAGE_NAME crash-report-collector)
set(CPACK_DEBIAN_COLLECTOR_PACKAGE_SECTION net)
string(JOIN "\n" CPACK_DEBIAN_COLLECTOR_DESCRIPTION
    "HTTP server that collects crash reports"
    "Takes the reports the crash reporter posts and stores each as a JSON file,"
    "optionally with its crash log symbolized.")

# Every package carries its copyright file and the packaging's change log where Debian's tools look for them; the
# change log compressed as Debian's policy asks, without a time stamp, so that builds are reproducible.
set(ZB_DEBIAN_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
add_custom_command(OUTPUT ${ZB_DEBIAN_CHANGELOG}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/packaging/changelog.Debian ${CMAKE_BINARY_DIR}/packaging/
    COMMAND ${ZB_GZIP} -9nf ${CMAKE_BINARY_DIR}/packaging/changelog.Debian
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/packaging/changelog.Debian
    VERBATIM)
add_custom_target(debian-changelog ALL DEPENDS ${ZB_DEBIAN_CHANGELOG})
foreach(component reporter client devel collector)
    string(TOUPPER ${component} upper)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/packaging/copyright ${ZB_DEBIAN_CHANGELOG}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME} COMPONENT ${component})
endforeach()

include(CPack)
