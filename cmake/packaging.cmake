# What `cmake --install` puts where, and the Debian package that CPack
# builds from the same install rules (`cpack -G DEB` in the build tree).
# The binary's own rule lives in src/CMakeLists.txt.
include(GNUInstallDirs)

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

set(CPACK_PACKAGE_NAME tvx)
set(CPACK_PACKAGE_VENDOR "TORVEX developers")
set(CPACK_PACKAGE_CONTACT "TORVEX developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "replace a byte string in files through a work file")
# Debian wants the long description in lines of at most 80 columns.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "tvx replaces every occurrence of one byte string by another, or deletes"
  "it, in every file that matches the file specifications on its command"
  "line. The strings may hold any byte, written as hex escapes, and the file"
  "specifications take the wildcards * and ?."
  ""
  "Each changed file is written to a work file beside it, synced to the disk"
  "and given the file's name through a backup name, so that a failure or a"
  "Ctrl-C leaves the file as it was. Files without an occurrence are only"
  "read.")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "TORVEX developers")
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
