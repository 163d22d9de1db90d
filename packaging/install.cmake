# What `cmake --install` and the packages put where. The Debian package
# (debian/) installs through this too. The Windows .zip's texts are made while
# configuring, each from its source.
include(GNUInstallDirs)
# Directories made while installing: 0755 at most, also under a loose umask
# (mkdir can only take bits away, so the packages open up the rest).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  # The .zip holds raw15tga.exe at its top, ready to drop files onto, the test
  # card to try it on, and a README and the licence as text for Notepad: CR LF
  # line ends (older Notepads show an LF-only file as one line), made here from
  # the sources' LF.
  configure_file(packaging/windows/README.txt windows/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(LICENSE windows/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/windows/README.txt ${PROJECT_BINARY_DIR}/windows/LICENSE.txt
    examples/testcard.raw DESTINATION .)
  install(TARGETS raw15tga RUNTIME DESTINATION .)
  return()
endif()

install(TARGETS raw15tga RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The licence in Debian's machine-readable form (its text checked against
# LICENSE by the test packaging.sources_agree).
install(FILES debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The manual page and the changelog are installed compressed, as Debian's
# policy asks (-n: no name or time stamp, so the bytes are reproducible).
find_program(RAW15TGA_GZIP gzip)
if(RAW15TGA_GZIP)
  add_custom_command(OUTPUT raw15tga.1.gz
    COMMAND ${RAW15TGA_GZIP} -9nc ${PROJECT_SOURCE_DIR}/doc/raw15tga.1 > raw15tga.1.gz
    DEPENDS doc/raw15tga.1 VERBATIM)
  add_custom_command(OUTPUT changelog.gz
    COMMAND ${RAW15TGA_GZIP} -9nc ${PROJECT_SOURCE_DIR}/debian/changelog > changelog.gz
    DEPENDS debian/changelog VERBATIM)
  add_custom_target(raw15tga_compressed_docs ALL DEPENDS raw15tga.1.gz changelog.gz)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/raw15tga.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES doc/raw15tga.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES debian/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
