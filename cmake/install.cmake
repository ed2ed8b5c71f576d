# What `cmake --install` puts in place, and the Debian package CPack makes of
# it (scripts/package). RIKKAN_DEBIAN lays the tree out as Debian wants it:
# compressed manual pages and changelog, the licence as `copyright`.

option(RIKKAN_DEBIAN "Install in the layout of a Debian package (scripts/package)" OFF)
set(RIKKAN_PACKAGE_MAINTAINER "The RIKKAN authors <rikkan@example.org>"
  CACHE STRING "Maintainer field of the Debian package")

install(TARGETS rikkan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES sample/RIKKAN.DEF sample/ADDRESS.DAT DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES completion/rikkan.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME rikkan)
install(FILES completion/_rikkan DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)

if(NOT RIKKAN_DEBIAN)
  install(FILES docs/rikkan.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES docs/rikkan.ja.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/ja/man1 RENAME rikkan.1)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
  return()
endif()

# gzip -9n: the best compression and no time stamp, as lintian checks.
function(rikkan_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND gzip -9n -c ${source} > ${output}
    DEPENDS ${source}
    VERBATIM)
endfunction()

set(debian_dir ${PROJECT_BINARY_DIR}/debian)
file(MAKE_DIRECTORY ${debian_dir}/man1 ${debian_dir}/ja/man1)
rikkan_gzip(${PROJECT_SOURCE_DIR}/docs/rikkan.1 ${debian_dir}/man1/rikkan.1.gz)
rikkan_gzip(${PROJECT_SOURCE_DIR}/docs/rikkan.ja.1 ${debian_dir}/ja/man1/rikkan.1.gz)
rikkan_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${debian_dir}/changelog.Debian.gz)
add_custom_target(rikkan_debian_files ALL DEPENDS ${debian_dir}/man1/rikkan.1.gz
  ${debian_dir}/ja/man1/rikkan.1.gz ${debian_dir}/changelog.Debian.gz)
install(FILES ${debian_dir}/man1/rikkan.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${debian_dir}/ja/man1/rikkan.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/ja/man1)
install(FILES ${debian_dir}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The licence in the machine-readable copyright form: its notice as the
# Copyright field, the permission text as the Expat licence.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" notice "${licence}")
set(holder "${CMAKE_MATCH_1}")
string(FIND "${licence}" "Permission is hereby granted" start)
if(NOT holder OR start LESS 0)
  message(FATAL_ERROR "LICENSE: no copyright notice or no MIT permission text")
endif()
string(SUBSTRING "${licence}" ${start} -1 terms)
string(STRIP "${terms}" terms)
string(REGEX REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REGEX REPLACE "\n" "\n " terms "${terms}")
file(WRITE ${debian_dir}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: rikkan\n"
  "\n"
  "Files: *\n"
  "Copyright: ${holder}\n"
  "License: Expat\n"
  " ${terms}\n")
install(FILES ${debian_dir}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rikkan)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${RIKKAN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "full-screen reader for Shift-JIS mailbox files")
set(CPACK_PACKAGE_DESCRIPTION
  "RIKKAN reads the mailbox file of an offline mail system (Shift-JIS text in\n"
  "which the mails follow one another, each ended by a delimiter line), lists\n"
  "its articles and shows them a screen at a time on an 80 x 25 screen. From\n"
  "the article on screen it writes replies and new mails in an external editor\n"
  "into a send file, registers senders in an address book, clips articles and\n"
  "hands them to a decoder. Its screens and messages are in Japanese.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The terminfo library and the C++ run-time, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The sample settings' editor (any will do) and decoder.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "vim | editor, sharutils")
include(CPack)
