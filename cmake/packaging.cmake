# What `cmake --install` puts where, and the Debian package that CPack
# builds from the same install rules (`cpack -G DEB` in the build tree).
# The binary's own rule lives in src/CMakeLists.txt.
include(GNUInstallDirs)

# The package's maintainer and the changelog's signature are the project,
# not a person. Debian wants a name and a mail address there; the address
# lies in the reserved top-level domain .invalid, which no mail can reach,
# so the field is well formed and sends nobody's mail anywhere.
set(tvx_maintainer "The TORVEX developers <tvx@torvex.invalid>")

# Debian ships manual pages compressed, without a time stamp in the gzip
# header so that two builds of one source give the same package.
set(tvx_manual ${PROJECT_SOURCE_DIR}/doc/tvx.1)
find_program(TVX_GZIP gzip)
if(TVX_GZIP)
  set(tvx_manual_gz ${PROJECT_BINARY_DIR}/doc/tvx.1.gz)
  add_custom_command(
    OUTPUT ${tvx_manual_gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
    COMMAND ${CMAKE_COMMAND} -E copy ${tvx_manual} ${PROJECT_BINARY_DIR}/doc/tvx.1
    COMMAND ${TVX_GZIP} -9 -n -f ${PROJECT_BINARY_DIR}/doc/tvx.1
    DEPENDS ${tvx_manual}
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(tvx_manual ALL DEPENDS ${tvx_manual_gz})
  install(FILES ${tvx_manual_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES ${tvx_manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The licence goes beside the README; the Debian package carries it as its
# copyright file instead (below), where Debian looks for it.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT tvx_licence)

# `strip` leaves the compiler's identification in .comment (and at times a
# .note section); nobody who runs the binary needs either.
if(CMAKE_STRIP)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(
        COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/tvx\"
        RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR \"removing .comment from bin/tvx failed: \${status}\")
      endif()
    endif()")
endif()

# What Debian wants in /usr/share/doc/tvx of the package alone: the licence
# as a machine-readable copyright file, and the changelog of a native
# package (the version has no Debian revision: this project packages
# itself). Both are made here from LICENSE and the project's version, and
# installed only by CPack (component tvx_debian).
set(tvx_debian_docs ${PROJECT_BINARY_DIR}/debian-docs)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE tvx_licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" tvx_holder "${tvx_licence}")
set(tvx_holder ${CMAKE_MATCH_1})
string(FIND "${tvx_licence}" "Permission is hereby granted" tvx_grant)
if(NOT tvx_holder OR tvx_grant EQUAL -1)
  message(FATAL_ERROR "LICENSE is not the MIT licence text with its Copyright (c) line")
endif()
string(SUBSTRING "${tvx_licence}" ${tvx_grant} -1 tvx_grant)
string(STRIP "${tvx_grant}" tvx_grant)
# In the copyright format a licence text is a field's continuation: each
# line indented by one space, an empty line written as " .".
string(REPLACE "\n" "\n " tvx_grant " ${tvx_grant}")
string(REPLACE "\n \n" "\n .\n" tvx_grant "${tvx_grant}")
file(WRITE ${tvx_debian_docs}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: tvx
Comment: The MIT licence; Expat is its name in this format.

Files: *
Copyright: ${tvx_holder}
License: Expat
${tvx_grant}
")

# One entry per release, newest first; a new version needs its own entry
# (dated as in `date -R`) before it is packaged.
set(tvx_changelog_entries
"tvx (2.0.0) unstable; urgency=medium

  * First release for Linux, with its manual page and this package.

 -- ${tvx_maintainer}  Tue, 22 Dec 2026 12:00:00 +0000
")
if(NOT tvx_changelog_entries MATCHES "^tvx \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "the package changelog has no entry for version ${PROJECT_VERSION}")
endif()
file(WRITE ${tvx_debian_docs}/changelog "${tvx_changelog_entries}")
if(TVX_GZIP)
  execute_process(COMMAND ${TVX_GZIP} -9 -n -f ${tvx_debian_docs}/changelog
                  COMMAND_ERROR_IS_FATAL ANY)
  set(tvx_changelog ${tvx_debian_docs}/changelog.gz)
else()
  set(tvx_changelog ${tvx_debian_docs}/changelog)
endif()
install(FILES ${tvx_debian_docs}/copyright ${tvx_changelog}
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tvx_debian EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME tvx)
set(CPACK_PACKAGE_VENDOR "The TORVEX developers")
set(CPACK_PACKAGE_CONTACT "${tvx_maintainer}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "replace a byte string in files through a work file")
# Debian wants the long description in lines of at most 80 columns.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "tvx replaces every occurrence of one byte string by another, or deletes"
  "it, in every file that matches the file specifications on its command"
  "line. The strings may hold any byte, written as hex escapes, and the file"
  "specifications take the wildcards * and ?, and ** for whole trees."
  ""
  "Each changed file is written to a work file beside it, synced to the disk"
  "and swapped with the file in one step, so that a failure, a Ctrl-C or a"
  "kill leaves the file as it was or changed, never in between. Files"
  "without an occurrence are only read.")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
# One package of what every install gets and the Debian documents, without
# the plain licence file that the copyright file replaces.
if(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME)
  set(tvx_default_component ${CMAKE_INSTALL_DEFAULT_COMPONENT_NAME})
else()
  set(tvx_default_component Unspecified)
endif()
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};tvx;${tvx_default_component};/"
    "${PROJECT_BINARY_DIR};tvx;tvx_debian;/")

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${tvx_maintainer}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The real library versions when the tools that find and read them are
# there (CPack picks the binaries out with `file`); the two libraries every
# build links otherwise.
find_program(TVX_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(TVX_FILE file)
if(TVX_DPKG_SHLIBDEPS AND TVX_FILE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
endif()

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/")

include(CPack)
