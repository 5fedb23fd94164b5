# Cross-compiles for 32-bit Windows with mingw-w64 (Debian's gcc-mingw-w64-i686 packages), for
# 32-bit applications, which cannot load a 64-bit filter.
#
# SSE2 is the floor on 32-bit as on 64-bit (dispatch level 0 is SSE2, and every 64-bit processor
# has it): the code outside the per-level groups is compiled for it too, with SSE arithmetic
# rather than x87, so that floating point rounds as in the 64-bit build.
#
# Test executables run under Wine's 32-bit loader in a 64-bit prefix (cmake/wine-run32), as a
# 32-bit program runs on 64-bit Windows.

set(CMAKE_SYSTEM_PROCESSOR i686)
set(MJPGDEC_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run32)

set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
