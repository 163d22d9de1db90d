# Cross-build for 64-bit Windows with Debian's MinGW-w64 compiler
# (g++-mingw-w64-x86-64-posix). The result is linked statically, so
# raw15tga.exe runs alone on a Windows machine; tests run under Wine (wine64).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
# Named here, rather than left to CMake's own "not found" about a compiler
# path, so that the message says which Debian packages to install.
find_program(RAW15TGA_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(RAW15TGA_MINGW_RC x86_64-w64-mingw32-windres)
if(NOT RAW15TGA_MINGW_CXX OR NOT RAW15TGA_MINGW_RC)
  message(FATAL_ERROR "The Windows build needs the MinGW-w64 cross compiler "
    "(x86_64-w64-mingw32-g++-posix and x86_64-w64-mingw32-windres), which was not found. "
    "Install the Debian packages g++-mingw-w64-x86-64-posix, and wine64 for its tests: "
    "apt-get install -y g++-mingw-w64-x86-64-posix wine64")
endif()
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
find_program(RAW15TGA_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(RAW15TGA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RAW15TGA_WINE})
endif()
