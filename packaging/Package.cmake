# One Debian package holding both programs, the tools and everything they ship:
#   cmake --build build --target package    (or: cd build && cpack -G DEB)
# Dependencies on libraries come from the binaries (dpkg-shlibdeps); what the data scripts run
# is named by hand (tests/packaging checks the list against the scripts).
set(MAVREL_MAINTAINER "Mavrel developers <mavrel@example.org>"
    CACHE STRING "The package's maintainer, as Debian writes it")

# The changelog and copyright file Debian wants in every package's doc folder.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(packed_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${packed_changelog}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
                   COMMAND ${GZIP_PROGRAM} -9nc ${CMAKE_SOURCE_DIR}/packaging/changelog
                           > ${packed_changelog}
                   DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${packed_changelog})
install(FILES ${packed_changelog} ${CMAKE_SOURCE_DIR}/packaging/copyright
        DESTINATION share/doc/mavrel)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mavrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "disc spanner with a built-in burner")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Mavrel spreads a large collection of files and folders over as few CDs, DVDs\n\
or Blu-ray discs as possible, and writes each disc as an ISO image, as a\n\
burning project, or through Korvex, its built-in burner, which builds a UDF,\n\
Joliet or ISO 9660 image and burns it. Both run without a window too\n\
(--batch), and discimage and discburn give the image builder and the\n\
recorder layer on their own.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${MAVREL_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# xorriso masters and burns; burnIRP.sh reads the UTF-16 project with python3.
set(MAVREL_SCRIPT_DEPENDS xorriso python3)
list(JOIN MAVREL_SCRIPT_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# The window runs natively on Wayland with the toolkit's plugin, else through X11.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
include(CPack)
