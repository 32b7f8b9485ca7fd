# Builds for 64-bit Windows with Debian's mingw-w64 cross compilers; the tests
# run under wine64:
#   cmake -S . -B build-mingw64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake \
#     -DOMBREL_BUILD_CLI=OFF -DOMBREL_BUILD_BENCH=OFF -DOMBREL_BUILD_LADSPA=OFF -DOMBREL_BUILD_LV2=OFF
# As for 32-bit Windows (cmake/mingw-i686.cmake): the posix thread model, no
# fused operations, the compiler's runtime linked in. SSE2 is the x86_64
# baseline.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(OMBREL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${OMBREL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OMBREL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${OMBREL_MINGW_TRIPLET}-windres)
set(CMAKE_DLLTOOL ${OMBREL_MINGW_TRIPLET}-dlltool)
set(CMAKE_OBJDUMP ${OMBREL_MINGW_TRIPLET}-objdump)
set(CMAKE_C_FLAGS_INIT "-ffp-contract=off")
set(CMAKE_CXX_FLAGS_INIT "-ffp-contract=off")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/${OMBREL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under wine64, in a 64-bit prefix of their own inside the
# build folder, with wine's messages off.
find_program(OMBREL_WINE64 wine64 PATHS /usr/lib/wine)
set(OMBREL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "The wine prefix the tests run in")
if(OMBREL_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${OMBREL_WINEPREFIX} WINEARCH=win64
                                    WINEDEBUG=-all ${OMBREL_WINE64})
endif()
