# Builds for 64-bit Windows with Debian's mingw-w64 cross compilers; the tests
# run under wine64:
#   cmake -S . -B build-mingw64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake \
#     -DOMBREL_BUILD_CLI=OFF -DOMBREL_BUILD_BENCH=OFF -DOMBREL_BUILD_LADSPA=OFF -DOMBREL_BUILD_LV2=OFF
# SSE2 is the x86_64 baseline.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(OMBREL_MINGW_TRIPLET x86_64-w64-mingw32)
set(OMBREL_MINGW_FLAGS "")
set(OMBREL_WINE_PROGRAM wine64)
set(OMBREL_WINEARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
