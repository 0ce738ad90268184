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
# Made at configure time: the program's target lives in src/, where a custom command of
# this directory would not be seen.
execute_process(COMMAND ${POP3CLIENT_CONVERT} ${_ico_pngs} ${POP3CLIENT_ICO} RESULT_VARIABLE _ico_result)
if(NOT _ico_result EQUAL 0)
  message(FATAL_ERROR "convert could not make ${POP3CLIENT_ICO}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_ico_pngs})
# The icon's hash goes into the resource script, so a new icon rebuilds the resources.
file(SHA256 ${POP3CLIENT_ICO} POP3CLIENT_ICO_HASH)
configure_file(${CMAKE_CURRENT_LIST_DIR}/pop3client.rc.in ${CMAKE_CURRENT_BINARY_DIR}/pop3client.rc @ONLY)
target_sources(pop3client PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/pop3client.rc)

install(TARGETS pop3client RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/data/POP3-1.htm DESTINATION .)
