# The Debian package of the Linux programs: `cpack` in the build folder after
# the build (scripts/package does it, and builds the Windows archive too). It
# holds what `cmake --install` puts under the prefix: ostrand, ostrand-cli,
# their manual pages, the icon, the desktop entry with its launcher and its
# AppStream metainfo, the copyright file and the changelog. The location data
# are ostrand-data, which scripts/package builds beside it.
if(WIN32 OR CMAKE_CROSSCOMPILING)
  return()
endif()

set(OSTRAND_MAINTAINER "Quenlor <ostrand@quenlor.example>")

# The release history lives in CHANGELOG.md; a version without its section
# there would ship an old changelog.
file(STRINGS ${CMAKE_SOURCE_DIR}/CHANGELOG.md ostrand_release_heading
     REGEX "^## \\[${PROJECT_VERSION}\\] - ")
if(NOT ostrand_release_heading)
  message(WARNING "CHANGELOG.md has no section \"## [${PROJECT_VERSION}] - YYYY-MM-DD\"")
endif()

set(ostrand_packaging_dir ${CMAKE_BINARY_DIR}/packaging)
set(ostrand_debian_changelog ${ostrand_packaging_dir}/changelog.gz)
set(ostrand_metainfo_in ${CMAKE_SOURCE_DIR}/app/qt/example.quenlor.Ostrand.metainfo.xml.in)
set(ostrand_metainfo ${ostrand_packaging_dir}/example.quenlor.Ostrand.metainfo.xml)
add_custom_command(
  OUTPUT ${ostrand_debian_changelog} ${ostrand_metainfo}
  COMMAND ${CMAKE_COMMAND} -DCHANGELOG=${CMAKE_SOURCE_DIR}/CHANGELOG.md
          -DMAINTAINER=${OSTRAND_MAINTAINER} -DPACKAGE=ostrand
          -DMETAINFO_IN=${ostrand_metainfo_in} -DMETAINFO=${ostrand_metainfo}
          -DDEBIAN_CHANGELOG=${ostrand_debian_changelog}
          -P ${CMAKE_SOURCE_DIR}/cmake/release-notes.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/CHANGELOG.md ${ostrand_metainfo_in}
          ${CMAKE_SOURCE_DIR}/cmake/release-notes.cmake
  COMMENT "Debian changelog and AppStream releases from CHANGELOG.md"
  VERBATIM)
add_custom_target(ostrand_release_notes ALL DEPENDS ${ostrand_debian_changelog} ${ostrand_metainfo})
if(OSTRAND_TESTS)
  add_test(NAME release_notes
           COMMAND ${CMAKE_SOURCE_DIR}/tests/package/release-notes-test ${CMAKE_COMMAND}
                   ${CMAKE_SOURCE_DIR}/cmake/release-notes.cmake)
endif()

# A native package: its changelog is changelog.gz, not changelog.Debian.gz.
install(FILES ${ostrand_debian_changelog} ${CMAKE_SOURCE_DIR}/packaging/copyright
        DESTINATION share/doc/ostrand)
if(TARGET ostrand)
  install(FILES ${ostrand_metainfo} DESTINATION share/metainfo)
endif()
# Directories as Debian expects them, whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# What the package holds, and so what must be built before cpack.
add_custom_target(ostrand_packaged)
foreach(target ostrand ostrand-cli ostrand-manpage ostrand-cli-manpage ostrand_release_notes)
  if(TARGET ${target})
    add_dependencies(ostrand_packaged ${target})
  endif()
endforeach()
# cpack installs without building everything first (tests, benchmarks):
# scripts/package builds ostrand_packaged, which is all that gets installed.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_PACKAGE_NAME ostrand)
set(CPACK_PACKAGE_VENDOR Quenlor)
set(CPACK_PACKAGE_CONTACT ${OSTRAND_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "network connections with their processes and remote locations")
# Lines of at most 80 characters, as Debian's control files want them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Ostrand lists the host's connections: the owning process, the local and"
  "remote endpoints, the remote address's location from a QQWry.dat database,"
  "the state and the PID."
  ""
  "ostrand is the window, of IPv4 TCP connections; ostrand-cli prints the same"
  "rows, on request also IPv6 and UDP sockets and their traffic, and looks"
  "addresses up. The location data (cz88.net, CC BY-SA 4.0) come in"
  "ostrand-data, or from ostrand-cli db update into the user's data folder.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Installed under DESTDIR with the prefix itself, so that what the install
# writes (the menu entry's launcher path) names /usr, not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
# The data are a package of their own (scripts/package), versioned by edition.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ostrand-data)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.quenlor.example/")
# Library dependencies (Qt 6 with its xcb platform plugin, libstdc++) as
# dpkg-shlibdeps finds them; needs dpkg-dev and file.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
include(CPack)
