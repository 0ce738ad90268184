# Installs the program like any desktop program (the program, its menu entry, its icon in
# the hicolor theme, its AppStream metainfo, the POP3 reference) and lets CPack make a .deb
# of it. Included from the top-level CMakeLists.txt after src/.
include(GNUInstallDirs)

set(POP3CLIENT_DATA_DIR ${PROJECT_SOURCE_DIR}/data)

install(TARGETS pop3client RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${POP3CLIENT_DATA_DIR}/${POP3CLIENT_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${POP3CLIENT_DATA_DIR}/${POP3CLIENT_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The theme looks icons up by the name the desktop entry gives: the application id.
set(POP3CLIENT_ICON_SIZES 16 22 24 32 48 64 128 256)
foreach(size IN LISTS POP3CLIENT_ICON_SIZES)
  install(FILES ${POP3CLIENT_DATA_DIR}/icons/pop3client-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${POP3CLIENT_APP_ID}.png)
endforeach()
install(FILES ${POP3CLIENT_DATA_DIR}/icons/pop3client.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${POP3CLIENT_APP_ID}.svg)

# The help pane sends the user to this file.
if(EXISTS ${POP3CLIENT_DATA_DIR}/POP3-1.htm)
  install(FILES ${POP3CLIENT_DATA_DIR}/POP3-1.htm DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# --- the Debian package (scripts/package) -------------------------------------------------
set(POP3CLIENT_PACKAGE_MAINTAINER "pop3client maintainers <pop3client@localhost>"
    CACHE STRING "Maintainer field of the .deb (name <e-mail>)")
# The Debian revision of this packaging of the upstream version.
set(POP3CLIENT_DEB_RELEASE 1)
set(POP3CLIENT_DEB_VERSION "${PROJECT_VERSION}-${POP3CLIENT_DEB_RELEASE}")

# What Debian wants beside the program: the licence in its machine-readable form, the
# package's changelog and the manual page (English, and Russian under ru), the last two
# compressed without a time stamp so that two builds give the same bytes.
find_program(POP3CLIENT_GZIP gzip REQUIRED)
set(POP3CLIENT_DOC_BUILD_DIR ${PROJECT_BINARY_DIR}/packaging)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${POP3CLIENT_DOC_BUILD_DIR}/changelog.Debian @ONLY)
set(POP3CLIENT_COMPRESSED_DOCS "")
function(pop3client_gzip source output)
  add_custom_command(OUTPUT ${output}
                     COMMAND sh -c "\"$1\" -9nc \"$2\" > \"$3\"" gzip ${POP3CLIENT_GZIP} ${source} ${output}
                     DEPENDS ${source} VERBATIM)
  set(POP3CLIENT_COMPRESSED_DOCS ${POP3CLIENT_COMPRESSED_DOCS} ${output} PARENT_SCOPE)
endfunction()
file(MAKE_DIRECTORY ${POP3CLIENT_DOC_BUILD_DIR}/man/ru)
pop3client_gzip(${POP3CLIENT_DOC_BUILD_DIR}/changelog.Debian ${POP3CLIENT_DOC_BUILD_DIR}/changelog.Debian.gz)
pop3client_gzip(${PROJECT_SOURCE_DIR}/packaging/man/pop3client.1 ${POP3CLIENT_DOC_BUILD_DIR}/man/pop3client.1.gz)
pop3client_gzip(${PROJECT_SOURCE_DIR}/packaging/man/ru/pop3client.1 ${POP3CLIENT_DOC_BUILD_DIR}/man/ru/pop3client.1.gz)
add_custom_target(pop3client_docs ALL DEPENDS ${POP3CLIENT_COMPRESSED_DOCS})

install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${POP3CLIENT_DOC_BUILD_DIR}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# lintian's one justified exception, said where lintian looks for it.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian/pop3client DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides)
install(FILES ${POP3CLIENT_DOC_BUILD_DIR}/man/pop3client.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${POP3CLIENT_DOC_BUILD_DIR}/man/ru/pop3client.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/ru/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pop3client)
set(CPACK_PACKAGE_VENDOR "pop3client")
set(CPACK_PACKAGE_CONTACT "${POP3CLIENT_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop console for POP3 mail servers")
# Debian wants each line of the long description within 80 columns (with its leading blank).
set(CPACK_PACKAGE_DESCRIPTION
    "One window to connect to a POP3 server, log in with USER and PASS,
type raw POP3 commands (LIST, RETR, TOP, DELE, QUIT ...) and watch the
server's reply lines exactly as they arrive. Plain POP3, POP3 over TLS
on port 995 and STLS. Russian user interface.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${POP3CLIENT_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from dpkg-shlibdeps; what it cannot see is what Qt and OpenSSL load
# or read at run time: the platform plugins (xcb, wayland), the font that stands in for
# the window's "MS Sans Serif", Qt's own Russian texts, and the trusted certificates that
# TLS connections are verified against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-liberation2, qt6-translations-l10n, ca-certificates")
include(CPack)
