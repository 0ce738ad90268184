# Cross compiling for 64-bit Windows with Debian's mingw-w64 (the POSIX-thread variant of
# GCC, which std::thread needs).
#
# The Qt and OpenSSL built by scripts/windows-toolchain are found through
# POP3CLIENT_WINDOWS_TOOLCHAIN (a directory with qt/ and openssl/), given on the command
# line or in the environment; without it only the compiler is set up, which is what the
# Qt build itself needs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)

if(NOT POP3CLIENT_WINDOWS_TOOLCHAIN AND DEFINED ENV{POP3CLIENT_WINDOWS_TOOLCHAIN})
  set(POP3CLIENT_WINDOWS_TOOLCHAIN "$ENV{POP3CLIENT_WINDOWS_TOOLCHAIN}")
endif()
# try_compile projects see only what is listed here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES POP3CLIENT_WINDOWS_TOOLCHAIN)

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
if(POP3CLIENT_WINDOWS_TOOLCHAIN)
  list(APPEND CMAKE_FIND_ROOT_PATH "${POP3CLIENT_WINDOWS_TOOLCHAIN}/qt" "${POP3CLIENT_WINDOWS_TOOLCHAIN}/openssl")
  list(APPEND CMAKE_PREFIX_PATH "${POP3CLIENT_WINDOWS_TOOLCHAIN}/qt")
  set(OPENSSL_ROOT_DIR "${POP3CLIENT_WINDOWS_TOOLCHAIN}/openssl")
  # moc, rcc and uic run on the build machine: Debian's own Qt tools of the same version.
  if(NOT QT_HOST_PATH)
    set(QT_HOST_PATH /usr)
    set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
  endif()
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
