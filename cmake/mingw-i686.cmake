# Builds for 32-bit Windows, the host library's own platform, with Debian's
# mingw-w64 cross compilers; the tests run under wine:
#   cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
#     -DOMBREL_BUILD_CLI=OFF -DOMBREL_BUILD_BENCH=OFF -DOMBREL_BUILD_LADSPA=OFF -DOMBREL_BUILD_LV2=OFF
# SSE2 arithmetic, because mingw's default is x87, whose extended precision
# changes results.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(OMBREL_MINGW_TRIPLET i686-w64-mingw32)
set(OMBREL_MINGW_FLAGS "-msse2 -mfpmath=sse")
set(OMBREL_WINE_PROGRAM wine)
set(OMBREL_WINEARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
