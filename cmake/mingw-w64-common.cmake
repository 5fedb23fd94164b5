# What both mingw-w64 toolchain files share; each sets CMAKE_SYSTEM_PROCESSOR,
# MJPGDEC_MINGW_TRIPLE and CMAKE_CROSSCOMPILING_EMULATOR, then includes this.
#
# The posix-threads variant is used because GoogleTest (and any std::thread/std::mutex code) needs
# the C++ threading library, which the win32-threads variant does not provide. Everything links
# with -static, so libgcc, libstdc++ and winpthread end up inside each executable and DLL: they then
# load on a Windows machine that has no MinGW DLLs (regsvr32 fails with exit code 3 otherwise).

set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${MJPGDEC_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MJPGDEC_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MJPGDEC_MINGW_TRIPLE}-windres)

# Headers and libraries come from the mingw-w64 sysroot only; programs run at build time are
# host programs.
set(CMAKE_FIND_ROOT_PATH /usr/${MJPGDEC_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
