# The program as a Windows GUI program: no console window, the icon and the version in
# its resources. What goes beside the .exe (Qt and OpenSSL DLLs, the platform plugin,
# translations, fonts) is put there by scripts/package-windows, which also makes the
# installer. Included from the top-level CMakeLists.txt after src/ when building for
# Windows.
set_target_properties(pop3client PROPERTIES WIN32_EXECUTABLE ON)

# The icon from the same PNGs the Linux icon theme gets; ImageMagick packs them into
# one .ico (scripts/install-deps windows).
find_program(POP3CLIENT_CONVERT convert REQUIRED)
set(_ico_sizes 16 24 32 48 64 128 256)
set(_ico_pngs "")
foreach(size IN LISTS _ico_sizes)
  list(APPEND _ico_pngs ${PROJECT_SOURCE_DIR}/data/icons/pop3client-${size}.png)
endforeach()
set(POP3CLIENT_ICO ${CMAKE_CURRENT_BINARY_DIR}/pop3client.ico)
add_custom_command(OUTPUT ${POP3CLIENT_ICO}
  COMMAND ${POP3CLIENT_CONVERT} ${_ico_pngs} ${POP3CLIENT_ICO}
  DEPENDS ${_ico_pngs}
  COMMENT "Packing the program icon")
configure_file(${CMAKE_CURRENT_LIST_DIR}/pop3client.rc.in ${CMAKE_CURRENT_BINARY_DIR}/pop3client.rc @ONLY)
target_sources(pop3client PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/pop3client.rc)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/pop3client.rc PROPERTIES OBJECT_DEPENDS ${POP3CLIENT_ICO})

install(TARGETS pop3client RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/data/POP3-1.htm DESTINATION .)
