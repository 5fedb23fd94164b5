# Cross-compiles for 64-bit Windows with mingw-w64 (Debian's gcc-mingw-w64 packages).

set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MJPGDEC_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)

include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
