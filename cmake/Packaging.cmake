# Install rules and packages of the suite.
#
#   cmake --install <build> --prefix P      P/bin/ with the programs, P/share/man/man1/ with
#                                           their man pages, P/share/doc/keltrum-suite/
#   cmake --workflow --preset package       build-package/keltrum-suite_<v>_<arch>.deb and .tar.gz
#   cmake --workflow --preset windows-package   build-windows/keltrum-suite-<v>-win64.zip
#
# The man pages are installed compressed with gzip -9n (no name, no time stamp), as Debian
# packages carry them; the Windows build installs them as plain text, since Windows has
# no man reader to decompress them.
set(SUITE_PACKAGE_NAME keltrum-suite)
set(SUITE_PACKAGE_VERSION 1.0.0)
set(SUITE_MAINTAINER "Keltrum suite developers <keltrum-suite@example.org>")
set(SUITE_PROGRAMS Velmar_Keltrum Quenlit timer MakeQuenlitRecords KeltrumCheck)
set(SUITE_DOC_DIR share/doc/${SUITE_PACKAGE_NAME})

include(GNUInstallDirs)
install(TARGETS ${SUITE_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${SUITE_DOC_DIR})

set(man_sources "")
foreach(program IN LISTS SUITE_PROGRAMS)
  list(APPEND man_sources ${PROJECT_SOURCE_DIR}/doc/man/${program}.1)
endforeach()
find_program(SUITE_GZIP gzip)
if(WIN32 OR NOT SUITE_GZIP)
  install(FILES ${man_sources} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  # page.1 -> <build>/man/page.1.gz, remade when the page changes.
  set(man_outputs "")
  foreach(page IN LISTS man_sources)
    get_filename_component(name ${page} NAME)
    set(output ${CMAKE_BINARY_DIR}/man/${name}.gz)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${SUITE_GZIP} -9n -c ${page} > ${output}
      DEPENDS ${page} VERBATIM)
    list(APPEND man_outputs ${output})
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${man_outputs})
  install(FILES ${man_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME ${SUITE_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${SUITE_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "Keltrum suite developers")
set(CPACK_PACKAGE_CONTACT ${SUITE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "external line sorter, tree-of-arrays sort benchmark and process timer")
set(CPACK_PACKAGE_DESCRIPTION "Velmar_Keltrum sorts every line of a text file of any size by its
raw bytes: in memory, through a cache block of partitions, straight from the
file, or for files larger than memory as sorted chunks merged with sequential
reads and writes. Quenlit benchmarks an insertion
sort of 10,000,000 records into a tree of sorted arrays, and MakeQuenlitRecords
writes its record files. timer runs a command line and reports its kernel, user
and elapsed times and its peak memory. KeltrumCheck checks a sorted result
against its input in one pass: the order of neighbouring lines and the same
lines, by their counts and a sum of 128-bit line hashes.")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build.*/" "/\\\\.git")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR DEB TGZ)
  # The .deb installs under /usr, the .tar.gz holds bin/ and share/ at its top.
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/PackagingPerGenerator.cmake)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # libc6, libstdc++6, libgcc-s1 as dpkg-shlibdeps finds them
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/keltrum-suite")

  # Debian's policy files: the copyright and a changelog, compressed like the man pages.
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright DESTINATION ${SUITE_DOC_DIR})
  if(SUITE_GZIP)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
      COMMAND ${SUITE_GZIP} -9n -c ${CMAKE_BINARY_DIR}/debian/changelog > ${CMAKE_BINARY_DIR}/debian/changelog.gz
      DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog VERBATIM)
    add_custom_target(debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
    install(FILES ${CMAKE_BINARY_DIR}/debian/changelog.gz DESTINATION ${SUITE_DOC_DIR})
  endif()
endif()

include(CPack)
